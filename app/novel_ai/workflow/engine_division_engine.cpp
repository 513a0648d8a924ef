/*
 * Splits 100 integer percentage points among the requested writing sub-engines, separately within
 * each layer. allocate looks up each distinct key's layer in the given definitions and takes a
 * base weight from that layer's table. It scales the weight by the stage's factor and floors the
 * result at MIN_WEIGHT. normalise then turns each layer's raw weights into whole percentages by
 * largest remainder, so each non-empty layer sums to exactly 100.
 */
#include "app/novel_ai/workflow/engine_division_engine.h"

#include "app/common/text.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// Linear search of a small table; a key absent from the table gets MISSING_WEIGHT rather than
// zero, so it still receives a share.
double weight_of(const EngineDivisionEngine::Weights& table, const QString& key) {
    for (const auto& [name, weight] : table)
        if (name == key) return weight;
    return EngineDivisionEngine::MISSING_WEIGHT;
}

// Working record for one key: raw weight, floored points so far, and the fractional part lost by
// the floor.
struct Share {
    QString key;
    double raw = 0;
    int points = 0;
    double fraction = 0;
};

// An empty layer writes nothing, so its keys are simply absent from the result map.
void normalise(QList<Share>& shares, QMap<QString, int>& result) {
    if (shares.isEmpty()) return;
    double total = 0;
    for (const Share& share : shares) total += share.raw;
    int given = 0;
    for (Share& share : shares) {
        // The total is positive because allocate floors every raw weight at MIN_WEIGHT. For
        // example, canon 25, character 18 and continuity 18 total 61, giving exact shares of
        // 40.98, 29.51 and 29.51, floors of 40, 29 and 29, and 98 points given.
        const double exact = share.raw * 100 / total;
        share.points = int(std::floor(exact));
        share.fraction = exact - share.points;
        given += share.points;
    }
    QList<Share*> order;
    for (Share& share : shares) order.append(&share);
    // Largest fraction first, then larger raw weight, then key by code point. In the example,
    // canon (0.98) is first, and the tied character and continuity are ordered by key, so
    // character comes before continuity.
    std::stable_sort(order.begin(), order.end(), [](const Share* a, const Share* b) {
        if (a->fraction != b->fraction) return a->fraction > b->fraction;
        if (a->raw != b->raw) return a->raw > b->raw;
        return text::compare_code_points(a->key, b->key) < 0;
    });
    // Hands out the missing points one at a time in sorted order. Each floor drops less than one
    // point, so each share gains at most one. In the example, canon gets 41 and character gets 30,
    // while continuity stays at 29, for a total of 100.
    for (qsizetype i = 0; given < 100 && !order.isEmpty(); ++i, ++given) ++order[i % order.size()]->points;
    for (const Share& share : shares) result.insert(share.key, share.points);
}

}  // namespace

const EngineDivisionEngine::Weights EngineDivisionEngine::SYSTEM_WEIGHTS = {
    {QStringLiteral("canon"), 25},    {QStringLiteral("continuity"), 18},   {QStringLiteral("character"), 18},
    {QStringLiteral("location"), 10}, {QStringLiteral("region"), 7},        {QStringLiteral("instance"), 12},
    {QStringLiteral("relationship"), 10}, {QStringLiteral("item"), 8},      {QStringLiteral("skill"), 10},
    {QStringLiteral("timeline"), 12}, {QStringLiteral("world_rule"), 10},   {QStringLiteral("foreshadow"), 10},
    {QStringLiteral("consistency"), 15},
};

const EngineDivisionEngine::Weights EngineDivisionEngine::AI_WEIGHTS = {
    {QStringLiteral("narration"), 18}, {QStringLiteral("scene_description"), 12}, {QStringLiteral("dialogue"), 14},
    {QStringLiteral("expression"), 9}, {QStringLiteral("inner_emotion"), 12},     {QStringLiteral("action"), 15},
    {QStringLiteral("conflict"), 14},  {QStringLiteral("pacing"), 11},            {QStringLiteral("style"), 10},
    {QStringLiteral("hook"), 9},
};

const QMap<QString, QMap<QString, double>> EngineDivisionEngine::STAGE_MULTIPLIERS = {
    {QStringLiteral("planning"),
     {{QStringLiteral("narration"), 0.7}, {QStringLiteral("conflict"), 1.5}, {QStringLiteral("pacing"), 1.4},
      {QStringLiteral("style"), 0.6}, {QStringLiteral("hook"), 1.4}}},
    {QStringLiteral("writing"), {}},
    {QStringLiteral("revision"),
     {{QStringLiteral("foreshadow"), 1.6}, {QStringLiteral("consistency"), 1.4}, {QStringLiteral("narration"), 0.8},
      {QStringLiteral("expression"), 1.4}, {QStringLiteral("action"), 0.7}, {QStringLiteral("conflict"), 0.7},
      {QStringLiteral("pacing"), 1.8}, {QStringLiteral("style"), 2.2}, {QStringLiteral("hook"), 1.8}}},
};

QMap<QString, int> EngineDivisionEngine::allocate(const QStringList& keys, const QList<EngineDefinition>& definitions,
                                                  const QString& stage) const {
    // An unknown stage yields an empty map, so every factor is 1, which is the same as "writing".
    const QMap<QString, double> multipliers = STAGE_MULTIPLIERS.value(stage);
    QSet<QString> seen;
    QList<Share> system;
    QList<Share> ai;
    for (const QString& key : keys) {
        // Repeated keys are counted once; only the first occurrence is used.
        if (seen.contains(key)) continue;
        seen.insert(key);
        const auto definition = std::find_if(definitions.cbegin(), definitions.cend(),
                                             [&key](const EngineDefinition& d) { return d.key == key; });
        // Keys missing from definitions, or whose layer is neither system nor ai, get no share at
        // all.
        if (definition == definitions.cend()) continue;
        const bool is_system = definition->layer == SYSTEM_LAYER;
        if (!is_system && definition->layer != AI_LAYER) continue;
        const double base = weight_of(is_system ? SYSTEM_WEIGHTS : AI_WEIGHTS, key);
        // For example, in "revision", style gets 10 × 2.2 = 22 and foreshadow gets 10 × 1.6 = 16.
        // Keys without a factor keep their base weight.
        const double raw = std::max(MIN_WEIGHT, base * multipliers.value(key, 1.0));
        (is_system ? system : ai).append(Share{key, raw});
    }
    QMap<QString, int> result;
    normalise(system, result);
    normalise(ai, result);
    return result;
}
