// The chapter-plan reader and scene building over arbitrary model answers. The first byte picks
// the desired scene count (none, or 2 to 6) and the chapter target; the rest is the answer. Each
// answer must end in one of the two known errors or in scenes that keep the planner's promises:
// 1 to 8 scenes (exactly the desired count when there is one), numbered from 1, each with a
// non-empty title and goal, text fields of at most 4000 characters, list items non-empty and
// trimmed, targets of at least 250 that split the chapter target. Crashes, hangs and other
// exceptions are faults.
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/workflow/chapter_planning_engine.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

void check_text(const QString& value, bool required) {
    if (required && value.isEmpty()) std::abort();
    if (text::length(value) > ChapterPlanningEngine::MAX_FIELD) std::abort();
}

void check_items(const QStringList& items) {
    for (const QString& item : items)
        if (item.isEmpty() || text::trimmed(item) != item) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int pick = data[0] % 6;
    const std::optional<int> desired = pick == 0 ? std::nullopt : std::optional<int>(pick + 1);
    const int target = 300 + (data[0] >> 3) * 150;
    const QString answer = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    QList<ScenePlan> scenes;
    try {
        const PlanAnswer reading = ChapterPlanningEngine::read_answer(answer, QStringLiteral("要求"));
        scenes = ChapterPlanningEngine::build_scenes(reading.object, target, desired, ChapterPlanningEngine::DEFAULT_STRUCTURE_GOALS);
    } catch (const RuntimeError& error) {
        if (error.message() != QStringLiteral("AI 沒有回傳規劃內容；小說沒有變更") &&
            error.message() != QStringLiteral("AI 規劃沒有可用場景，請調整要求後重新產生"))
            std::abort();
        return 0;
    }
    if (scenes.isEmpty() || scenes.size() > ChapterPlanningEngine::MAX_SCENES) std::abort();
    if (desired && scenes.size() != *desired) std::abort();
    const QList<int> lengths = ChapterPlanningEngine::split_length(target, int(scenes.size()));
    for (qsizetype i = 0; i < scenes.size(); ++i) {
        const ScenePlan& scene = scenes[i];
        if (scene.number() != i + 1 || scene.target_length() != lengths[i] || scene.target_length() < 250) std::abort();
        check_text(scene.title(), true);
        check_text(scene.goal(), true);
        for (const QString* field : {&scene.story_function(), &scene.location(), &scene.conflict(), &scene.emotion(),
                                     &scene.transition()})
            check_text(*field, false);
        check_items(scene.characters());
        check_items(scene.constraints());
        check_items(scene.foreshadows());
        if (scene.to_text().isEmpty()) std::abort();
    }
    return 0;
}
