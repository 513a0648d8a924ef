/*
 * Implements the length rules and the prose-joining helpers: it counts characters, turns a
 * policy's ratios into a LengthCheck, and drops repeated paragraphs and sentences when pieces of
 * prose are joined. Scene and chapter checks share make_check, which picks the scene or chapter
 * minimum ratio through a member pointer and always uses the policy's maximum ratio. Every
 * duplicate test compares normalize forms, so white space, the listed marks and letter case never
 * make two pieces differ. No state is kept between calls.
 */
#include "app/novel_ai/workflow/length_control_engine.h"

#include "app/common/text.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// Punctuation that does not make two pieces of prose different.
bool is_ignored_mark(char32_t c) {
    // Full-width and ASCII forms of a mark are separate code points, so each form is listed on its
    // own.
    switch (c) {
    case U'，': case U'。': case U'！': case U'？': case U'!': case U'?': case U'、': case U'；': case U';':
    case U'：': case U':': case U'"': case U'\'': case U'「': case U'」': case U'『': case U'』': case U'（':
    case U'）': case U'(': case U')':
        return true;
    default:
        return false;
    }
}

// Every listed mark is a single UTF-16 unit, so testing one unit is enough, and a surrogate half
// never matches.
bool ends_sentence(char16_t c) {
    return c == u'。' || c == u'！' || c == u'？' || c == u'!' || c == u'?';
}

// The exact-repeat window of merge_segments, the sentence window of append_supplement, and the
// shortest normalised form that can count as a near duplicate, so short common lines are not
// dropped just for appearing inside a longer paragraph.
constexpr int RECENT_PARAGRAPHS = 8;
constexpr int RECENT_SENTENCES = 12;
constexpr int NEAR_DUPLICATE_MIN = 20;

// Rounds to the nearest integer, halves to the even neighbour, and raises the bound to 1.
int bound(int target, double ratio) {
    // Example: target 1000 under standard gives 850 (scene), 900 (chapter) and 1150; target 1
    // gives 1 for every bound.
    return std::max(1, int(std::nearbyint(double(target) * ratio)));
}

LengthCheck make_check(const QString& scope, const QString& text, int target, const QString& policy_key,
                       double LengthPolicy::*min_ratio) {
    const LengthPolicy& policy = LengthControlEngine::policy(policy_key);
    // Raising the target to 1 keeps every bound positive, and the raised value is what the check
    // stores.
    const int counted_target = std::max(1, target);
    return LengthCheck({.scope = scope,
                        .policy = policy,
                        .target = counted_target,
                        .actual = LengthControlEngine::count(text),
                        .minimum = bound(counted_target, policy.*min_ratio),
                        .maximum = bound(counted_target, policy.max_ratio)});
}

// The near-duplicate test on forms that are normalised already.
bool near_duplicate_forms(const QString& a, const QString& b) {
    // An empty form never counts as a near duplicate of anything.
    if (a.isEmpty() || b.isEmpty()) return false;
    const qsizetype la = text::length(a);
    const qsizetype lb = text::length(b);
    // At equal length `a` is taken as the shorter, since the comparison is strict.
    const QString& shorter = lb < la ? b : a;
    const QString& longer = lb < la ? a : b;
    // Length is measured in code points but containment is a plain substring test; a 25-code-point
    // form inside a 200-code-point one qualifies, a 19-code-point form never does.
    return std::min(la, lb) >= NEAR_DUPLICATE_MIN && longer.contains(shorter);
}

}  // namespace

QString LengthCheck::summary() const {
    QString line = f_.scope + QStringLiteral("篇幅：") + QString::number(f_.actual) + QStringLiteral("／目標 ") +
                   QString::number(f_.target) + QStringLiteral(" 字｜允許範圍 ") + QString::number(f_.minimum) +
                   QStringLiteral("～") + QString::number(f_.maximum) + QStringLiteral("｜");
    // Only the minimum decides pass or shortfall; the over-limit note is appended separately, so
    // one line can say both passed and over the limit.
    line += passed() ? QStringLiteral("通過") : QStringLiteral("不足 ") + QString::number(shortfall()) + QStringLiteral(" 字");
    if (over_limit()) line += QStringLiteral("｜超過建議上限");
    return line;
}

// Fields are key, label, scene minimum, chapter minimum and maximum ratio; strict sets both
// minimums to the full target.
const QList<LengthPolicy> LengthControlEngine::POLICIES = {
    {QStringLiteral("approximate"), QStringLiteral("約略"), 0.7, 0.7, 1.3},
    {QStringLiteral("standard"), QStringLiteral("標準"), 0.85, 0.9, 1.15},
    {QStringLiteral("strict"), QStringLiteral("嚴格"), 1.0, 1.0, 1.25},
};

const LengthPolicy& LengthControlEngine::policy(const QString& key) {
    for (const LengthPolicy& entry : POLICIES)
        if (entry.key == key) return entry;
    // Index 1 is standard, so the fallback depends on the table's order.
    return POLICIES[1];
}

int LengthControlEngine::count(QStringView text) {
    return int(text::solid_length(text));
}

LengthCheck LengthControlEngine::check_scene(const QString& text, int target, const QString& policy_key) {
    return make_check(SCENE_SCOPE, text, target, policy_key, &LengthPolicy::scene_min_ratio);
}

LengthCheck LengthControlEngine::check_chapter(const QString& text, int target, const QString& policy_key) {
    return make_check(CHAPTER_SCOPE, text, target, policy_key, &LengthPolicy::chapter_min_ratio);
}

QString LengthControlEngine::normalize(QStringView source) {
    QString kept;
    kept.reserve(source.size());
    // Walks by code point so a surrogate pair is kept or dropped whole; folding runs after
    // filtering.
    for (qsizetype i = 0; i < source.size();) {
        const text::CodePoint c = text::code_point_at(source, i);
        if (!text::is_space(c.value) && !is_ignored_mark(c.value)) kept.append(source.mid(i, c.units));
        i += c.units;
    }
    return text::case_fold(kept);
}

bool LengthControlEngine::near_duplicate(const QString& a, const QString& b) {
    return near_duplicate_forms(normalize(a), normalize(b));
}

QStringList LengthControlEngine::split_sentences(const QString& source) {
    QStringList sentences;
    qsizetype start = 0;
    // Start moves even when the piece is dropped, and the mark stays with its sentence: each mark
    // ends a piece, so a doubled "！！" leaves a lone "！" piece.
    const auto take = [&](qsizetype end) {
        const QString piece = text::trimmed(source.mid(start, end - start));
        if (!piece.isEmpty()) sentences.append(piece);
        start = end;
    };
    for (qsizetype i = 0; i < source.size(); ++i)
        if (ends_sentence(source[i].unicode())) take(i + 1);
    take(source.size());
    return sentences;
}

QStringList LengthControlEngine::split_paragraphs(const QString& source) {
    // A split is a run of white space that holds two or more line feeds.
    QStringList paragraphs;
    qsizetype start = 0;
    qsizetype i = 0;
    const qsizetype size = source.size();
    while (i < size) {
        if (source[i] != QLatin1Char('\n')) {
            ++i;
            continue;
        }
        // Looks through the white space after a line feed for another line feed; one line feed
        // alone, even followed by spaces, never splits.
        qsizetype j = i + 1;
        qsizetype last_feed = -1;
        while (j < size && text::is_space(source[j].unicode())) {
            if (source[j] == QLatin1Char('\n')) last_feed = j;
            ++j;
        }
        // The paragraph ends before the first line feed; the next starts after the last one, so
        // indentation after it is kept.
        if (last_feed >= 0) {
            paragraphs.append(source.mid(start, i - start));
            start = last_feed + 1;
        }
        // Jumping past the whole run makes several blank lines a single split.
        i = j;
    }
    // Always appended, so an empty text gives one empty paragraph, which merge_segments skips.
    paragraphs.append(source.mid(start));
    return paragraphs;
}

QString LengthControlEngine::merge_segments(const QStringList& segments) {
    QStringList accepted;
    QStringList forms;
    QString last_form;
    for (const QString& segment : segments) {
        for (const QString& raw : split_paragraphs(text::trimmed(segment))) {
            const QString paragraph = text::trimmed(raw);
            if (paragraph.isEmpty()) continue;
            const QString form = normalize(paragraph);
            // A paragraph made only of white space and ignored marks normalises to empty and is
            // dropped.
            if (form.isEmpty()) continue;
            const qsizetype recent_start = std::max<qsizetype>(0, forms.size() - RECENT_PARAGRAPHS);
            if (std::find(forms.cbegin() + recent_start, forms.cend(), form) != forms.cend()) continue;
            // Near repeats are tested only against the paragraph accepted just before.
            if (!accepted.isEmpty() && near_duplicate_forms(last_form, form)) continue;
            accepted.append(paragraph);
            forms.append(form);
            last_form = form;
        }
    }
    return text::trimmed(accepted.join(QStringLiteral("\n\n")));
}

QString LengthControlEngine::append_supplement(const QString& current, const QString& supplement) {
    const QString base = text::trimmed(current);
    const QString addition_source = text::trimmed(supplement);
    // An empty base returns the supplement without any merging, so its own repeats stay.
    if (base.isEmpty()) return addition_source;
    if (addition_source.isEmpty()) return base;

    const QStringList base_sentences = split_sentences(base);
    QSet<QString> recent;
    for (qsizetype i = std::max<qsizetype>(0, base_sentences.size() - RECENT_SENTENCES); i < base_sentences.size(); ++i)
        recent.insert(normalize(base_sentences[i]));
    QString addition;
    bool selected = false;
    for (const QString& sentence : split_sentences(addition_source)) {
        if (recent.contains(normalize(sentence))) continue;
        // Trimmed sentences are joined with nothing between them, so blank lines between the
        // supplement's sentences are lost.
        addition += sentence;
        selected = true;
    }
    if (!selected) return base;
    // Merging also drops added paragraphs that repeat one of the base's last eight.
    return merge_segments({base, text::trimmed(addition)});
}
