// Checks 5 to 10 of the novel check: the story database and the story design.
#include "app/novel_debug/debug_messages.h"
#include "app/novel_debug/novel_debugger.h"

void NovelDebugger::check_characters(const NovelDocument&, const QList<Character>&, DebugReport& report) const {
    // not built yet
    report.checks.append(debug_checks::CHARACTERS);
}

void NovelDebugger::check_world(const NovelDocument&, const QList<WorldEntry>&, const QList<Character>&,
                                DebugReport& report) const {
    // not built yet
    report.checks.append(debug_checks::WORLD);
}

void NovelDebugger::check_story_design(const NovelDocument&, const StoryDesignDocument&, DebugReport& report) const {
    // not built yet
    report.checks.append(debug_checks::STORY_DESIGN);
}

void NovelDebugger::check_relationship_graph(const QList<Character>&, const QList<CharacterNode>&,
                                             const QList<CharacterRelation>&, DebugReport& report) const {
    // not built yet
    report.checks.append(debug_checks::RELATIONSHIP_GRAPH);
}

void NovelDebugger::check_map(const QList<MapEntry>&, const QList<WorldEntry>&, DebugReport& report) const {
    // not built yet
    report.checks.append(debug_checks::MAP);
}

void NovelDebugger::check_entity_links(const QList<EntityLink>&, DebugReport& report) {
    // not built yet
    report.checks.append(debug_checks::ENTITY_LINKS);
}

QString NovelDebugger::closest_different_name(const QString&, const QStringList&) {
    // not built yet
    return QString();
}

QString NovelDebugger::closest_name_suggestion(const QString& value, const QStringList& candidates,
                                               const QString& fallback) {
    const QString name = closest_different_name(value, candidates);
    return name.isEmpty() ? fallback : CLOSEST_NAME_SUGGESTION.arg(name);
}

bool NovelDebugger::chapter_reference_exists(const QString&, const NovelDocument&) {
    // not built yet
    return false;
}
