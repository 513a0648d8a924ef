/*
 * Grades one chapter for completion and writes a handoff text for the next chapter.
 * check_stored_book loads the book's stores, runs the consistency engine once and keeps this
 * chapter's issues. analyze then finds the chapter's 1-based position and gathers its outline
 * beats, foreshadow tracks and state events into a CompletionPass. The pass appends checks in a
 * fixed order: content, summary, markers, pairs, outline, foreshadows, states, consistency. The
 * result's counts, summary line, report and readiness are all derived from that list of checks.
 */
#include "app/chapters/desk/chapter_completion_engine.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/rule_pattern.h"
#include "app/common/text.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_debug/diagnostic_text.h"
#include "app/novel_debug/foreshadow_tracker_engine.h"
#include "app/novel_debug/novel_consistency_engine.h"
#include "app/novel_debug/outline_tracker_engine.h"
#include "app/novel_debug/story_state_ledger_engine.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_repository.h"

#include <algorithm>
#include <set>

// Maps each level constant to its shown label. level_label falls back to the raw level text for
// any value not listed here.
const QList<QPair<QString, QString>> ChapterCompletionCheck::CHECK_LABELS = {
    {PASSED, QStringLiteral("通過")},
    {WARNING, QStringLiteral("需確認")},
    {ERROR, QStringLiteral("未完成")},
    {INFO, QStringLiteral("提示")},
};

QString ChapterCompletionCheck::level_label() const {
    for (const auto& [level, label] : CHECK_LABELS)
        if (level == level_) return label;
    return level_;
}

// Levels are compared as exact text, so a check with a level outside the four constants is counted
// under none of them.
int ChapterCompletionResult::count(const QString& level) const {
    return int(std::count_if(checks.cbegin(), checks.cend(),
                             [&](const ChapterCompletionCheck& check) { return check.level() == level; }));
}

// Warnings and infos never block: only ERROR checks make a chapter not ready.
bool ChapterCompletionResult::ready() const { return count(ChapterCompletionCheck::ERROR) == 0; }

// The word count is formatted with with_thousands; the three counts are plain numbers. Passed
// checks are not counted in this line.
QString ChapterCompletionResult::summary() const {
    return QStringLiteral("字數 ") + text::with_thousands(word_count) + QStringLiteral("｜未完成 ") +
           QString::number(count(ChapterCompletionCheck::ERROR)) + QStringLiteral("｜需確認 ") +
           QString::number(count(ChapterCompletionCheck::WARNING)) + QStringLiteral("｜提示 ") +
           QString::number(count(ChapterCompletionCheck::INFO));
}

// The report opens with the title, the summary and a blank line, then numbers the checks from 1. A
// check with an empty action gets no advice line.
QString ChapterCompletionResult::report_text() const {
    QStringList lines = {QStringLiteral("《") + chapter_title + QStringLiteral("》完成檢查"), summary(), QString()};
    for (qsizetype i = 0; i < checks.size(); ++i) {
        const ChapterCompletionCheck& check = checks[i];
        lines << QString::number(i + 1) + QStringLiteral(". [") + check.level_label() + QStringLiteral("] ") +
                     check.category() + QStringLiteral("｜") + check.result();
        if (!check.action().isEmpty()) lines << QStringLiteral("   建議：") + check.action();
    }
    return lines.join(u'\n');
}

// These are matched case-insensitively through the pattern built in leftover_markers_in.
const QStringList ChapterCompletionEngine::LEFTOVER_MARKERS = {
    QStringLiteral("TODO"),   QStringLiteral("FIXME"),  QStringLiteral("XXX"),    QStringLiteral("待補"),
    QStringLiteral("待修改"), QStringLiteral("待確認"), QStringLiteral("未完成"), QStringLiteral("???")};

// For each pair, only the count of each mark is compared; nesting and order are not checked.
const QList<QPair<QChar, QChar>> ChapterCompletionEngine::PAIRS = {
    {u'「', u'」'}, {u'『', u'』'}, {u'（', u'）'}, {u'【', u'】'}};

namespace {

using Check = ChapterCompletionCheck;

const QString FORESHADOW_ROLE_SEPARATOR = QStringLiteral("／");
const QString PLANNED_PLANT_ROLE = QStringLiteral("計畫埋設");
const QString PLANNED_PAYOFF_ROLE = QStringLiteral("計畫回收");
const QStringList SERIOUS_FORESHADOW_HEALTH = {QStringLiteral("順序衝突"), QStringLiteral("狀態待更新"),
                                               QStringLiteral("缺少回收計畫"), QStringLiteral("未找到正文證據")};

// A foreshadow track that concerns a chapter, with its roles there joined by "／".
struct ChapterForeshadow {
    const ForeshadowTrack* track;
    QString roles;
};

// Text made only of white space counts as blank.
bool completion_is_blank(const QString& value) { return text::trimmed_view(value).isEmpty(); }

QString joined_with_comma(const QStringList& parts) { return parts.join(QStringLiteral("、")); }

// The distinct leftover markers of the content as written there, sorted by code point.
QStringList leftover_markers_in(const QString& content) {
    static const RulePattern pattern(QStringLiteral("(?i)") + RulePattern::alternation(ChapterCompletionEngine::LEFTOVER_MARKERS));
    std::set<QString, bool (*)(const QString&, const QString&)> found(
        [](const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; });
    for (const RuleMatch& match : pattern.every_match(content)) found.insert(match.captured());
    return QStringList(found.begin(), found.end());
}

QStringList unpaired_marks_in(const QString& content) {
    QStringList unpaired;
    for (const auto& [open, close] : ChapterCompletionEngine::PAIRS)
        if (content.count(open) != content.count(close)) unpaired << QString(open) + close;
    return unpaired;
}

// The foreshadow tracks that concern the chapter at `position`, in tracker order.
QList<ChapterForeshadow> chapter_foreshadows(const ForeshadowTrackerResult& foreshadows,
                                             const StoryDesignDocument& design, const Chapter& chapter,
                                             int position) {
    QList<ChapterForeshadow> result;
    for (const ForeshadowTrack& track : foreshadows.tracks) {
        QStringList roles;
        const auto add_role = [&](const QString& role) {
            // A role is added once per track, however many mentions in the chapter carry it.
            if (!roles.contains(role)) roles << role;
        };
        for (const ForeshadowMention& mention : track.mentions)
            if (mention.chapter_id == chapter.chapter_id) add_role(mention.role);
        // The track's plan is looked up in the story design by item id. A track without a plan
        // there gets only the roles of its mentions.
        const auto item = std::find_if(design.foreshadows.cbegin(), design.foreshadows.cend(),
                                       [&](const ForeshadowItem& f) { return f.item_id == track.item_id; });
        if (item != design.foreshadows.cend()) {
            if (ChapterCompletionEngine::reference_names_chapter(item->planted_chapter, chapter, position))
                add_role(PLANNED_PLANT_ROLE);
            if (ChapterCompletionEngine::reference_names_chapter(item->payoff_chapter, chapter, position))
                add_role(PLANNED_PAYOFF_ROLE);
        }
        // Tracks with no role in this chapter are left out, so the ones kept stay in tracker
        // order.
        if (!roles.isEmpty()) result.append({&track, roles.join(FORESHADOW_ROLE_SEPARATOR)});
    }
    return result;
}

QList<const OutlineBeatTrack*> chapter_beats(const OutlineTrackerResult& outline, const QString& chapter_id) {
    QList<const OutlineBeatTrack*> beats;
    // An empty track chapter id never matches, not even when the id asked for is empty too.
    for (const OutlineBeatTrack& track : outline.tracks)
        if (!track.chapter_id.isEmpty() && track.chapter_id == chapter_id) beats << &track;
    return beats;
}

// Everything one analysis looks at, worked out once.
struct CompletionPass {
    // The references point into the arguments of analyze, so a pass is valid only inside that
    // call.
    const NovelDocument& document;
    const Chapter& chapter;
    int position;
    const OutlineTrackerResult& outline;
    const ForeshadowTrackerResult& foreshadows;
    const StoryDesignDocument& design;
    QList<const OutlineBeatTrack*> beats;
    QList<ChapterForeshadow> chapter_foreshadow_list;
    // These point into the ledger's events, kept in ledger order.
    QList<const StateEvent*> events;
    // The check_ methods fill this in call order. handoff reads its checks, so handoff must run
    // after all of them.
    ChapterCompletionResult result;

    void add(QString level, QString category, QString text, QString action = QString()) {
        result.checks.append(Check(std::move(level), std::move(category), std::move(text), std::move(action)));
    }

    void check_content() {
        // This relies on result.word_count, which analyze sets before calling. Content made only
        // of white space takes the blank branch, an ERROR, rather than the short-content warning.
        if (completion_is_blank(chapter.content)) {
            add(Check::ERROR, QStringLiteral("正文"), QStringLiteral("本章正文仍是空白"),
                QStringLiteral("完成正文後再進行收尾檢查"));
        } else if (result.word_count < ChapterCompletionEngine::SHORT_CONTENT) {
            add(Check::WARNING, QStringLiteral("正文長度"),
                QStringLiteral("目前約 ") + text::with_thousands(result.word_count) +
                    QStringLiteral(" 字，內容可能仍是草稿或短場景"),
                QStringLiteral("確認這是作者預期的章節長度"));
        } else {
            add(Check::PASSED, QStringLiteral("正文"),
                QStringLiteral("已有 ") + text::with_thousands(result.word_count) + QStringLiteral(" 字正文"));
        }
    }

    void check_summary() {
        if (!completion_is_blank(chapter.summary)) {
            // The passed entry shows the summary itself, trimmed and cut to SUMMARY_LENGTH
            // characters, with no ellipsis.
            add(Check::PASSED, QStringLiteral("章節摘要"),
                text::left(text::trimmed(chapter.summary), ChapterCompletionEngine::SUMMARY_LENGTH));
        } else {
            add(Check::WARNING, QStringLiteral("章節摘要"), QStringLiteral("尚未填寫本章摘要"),
                QStringLiteral("補上主要事件、人物變化與章末結果，方便下一章銜接"));
        }
    }

    void check_markers() {
        const QStringList markers = leftover_markers_in(chapter.content);
        if (markers.isEmpty()) {
            add(Check::PASSED, QStringLiteral("未完成標記"), QStringLiteral("沒有找到待補或 TODO 標記"));
        } else {
            add(Check::WARNING, QStringLiteral("未完成標記"), QStringLiteral("正文仍包含：") + joined_with_comma(markers),
                QStringLiteral("確認標記內容已處理，再刪除標記"));
        }
    }

    void check_pairs() {
        const QStringList unpaired = unpaired_marks_in(chapter.content);
        if (unpaired.isEmpty()) {
            add(Check::PASSED, QStringLiteral("標點成對"), QStringLiteral("主要引號與括號數量一致"));
        } else {
            // Unbalanced marks are an ERROR, so they alone are enough to keep the chapter from
            // being ready.
            add(Check::ERROR, QStringLiteral("標點成對"), QStringLiteral("以下符號數量不一致：") + joined_with_comma(unpaired),
                QStringLiteral("檢查對話、括號或註記是否缺少結尾符號"));
        }
    }

    void check_outline() {
        const QString category = QStringLiteral("大綱目標");
        // If the whole design has no beats, this is only INFO. Once any beat exists, a chapter
        // matched by none of them gets a WARNING.
        if (design.beats.isEmpty()) {
            add(Check::INFO, category, QStringLiteral("全書尚未建立大綱節點"), QStringLiteral("可在故事設計中建立本章目標"));
            return;
        }
        if (beats.isEmpty()) {
            add(Check::WARNING, category, QStringLiteral("本章尚未對應任何大綱節點"),
                QStringLiteral("確認本章是支線，或在故事設計中指定目標章節"));
            return;
        }
        for (const OutlineBeatTrack* track : beats) {
            // Only the health text 落實良好 passes. Every other health warns, whatever the score, and
            // the warning carries the tracker's next action as advice.
            add(track->health == QStringLiteral("落實良好") ? Check::PASSED : Check::WARNING, category,
                track->title + QStringLiteral("｜落地指標 ") + QString::number(track->score) + QStringLiteral("%｜") +
                    track->health,
                track->next_action);
        }
    }

    void check_foreshadows() {
        const QString category = QStringLiteral("伏筆安排");
        if (chapter_foreshadow_list.isEmpty()) {
            add(Check::PASSED, category, QStringLiteral("本章沒有指定或偵測到伏筆工作"));
            return;
        }
        for (const ChapterForeshadow& item : chapter_foreshadow_list) {
            const ForeshadowTrack& track = *item.track;
            // A health listed in SERIOUS_FORESHADOW_HEALTH warns; any other health is INFO. A
            // chapter with foreshadow work never gets PASSED here.
            add(SERIOUS_FORESHADOW_HEALTH.contains(track.health) ? Check::WARNING : Check::INFO, category,
                track.title + QStringLiteral("｜") + item.roles + QStringLiteral("｜") + track.health, track.next_action);
        }
    }

    void check_states() {
        const QString category = QStringLiteral("人物狀態");
        if (events.isEmpty()) {
            add(Check::INFO, category, QStringLiteral("本章未偵測到明確狀態變化"));
            return;
        }
        QStringList listed;
        // At most LISTED_STATE_EVENTS events are listed, and the total is appended when there are
        // more. With a limit of three and five events, for example, three entries are followed by
        // 等 5 項.
        for (qsizetype i = 0; i < events.size() && i < ChapterCompletionEngine::LISTED_STATE_EVENTS; ++i) {
            const StateEvent& event = *events[i];
            listed << event.character_name() + QStringLiteral("：") + event.event_label() + QStringLiteral("（") +
                          event.before() + QStringLiteral("→") + event.after() + QStringLiteral("）");
        }
        QString text = joined_with_comma(listed);
        if (events.size() > ChapterCompletionEngine::LISTED_STATE_EVENTS)
            text += QStringLiteral("等 ") + QString::number(events.size()) + QStringLiteral(" 項");
        add(Check::PASSED, category, text, QStringLiteral("確認這些變化能銜接下一章"));
    }

    void check_consistency(const QList<NovelIssue>& issues) {
        QList<const NovelIssue*> serious;
        // Issues of other severities are dropped. Only the first LISTED_ISSUES serious issues
        // become checks, and each check's level follows its issue's severity.
        for (const NovelIssue& issue : issues)
            if (issue.severity() == NovelIssue::ERROR || issue.severity() == NovelIssue::WARNING) serious << &issue;
        if (serious.isEmpty()) {
            add(Check::PASSED, QStringLiteral("小說一致性"), QStringLiteral("沒有本章專屬錯誤或警告"));
            return;
        }
        for (qsizetype i = 0; i < serious.size() && i < ChapterCompletionEngine::LISTED_ISSUES; ++i) {
            const NovelIssue& issue = *serious[i];
            add(issue.severity() == NovelIssue::ERROR ? Check::ERROR : Check::WARNING, issue.category(),
                issue.message(), issue.suggestion());
        }
    }

    // This must run after every check_ method, because the line of open checks reads
    // result.checks.
    QString handoff() const {
        QStringList lines = {QStringLiteral("【本章完成交接】"),
                             QStringLiteral("目前章節：第 ") + QString::number(position) + QStringLiteral(" 章《") +
                                 chapter.title + QStringLiteral("》")};
        QString summary = chapter.summary;
        // Only an empty summary falls back; one made only of white space is kept as it is. The
        // fallback is the content with its white space collapsed, cut to SUMMARY_LENGTH, and an
        // ellipsis is added only when the content was longer.
        if (summary.isEmpty()) {
            summary = diagnostic_text::collapse_white_space(chapter.content);
            if (text::length(summary) > ChapterCompletionEngine::SUMMARY_LENGTH)
                summary = text::left(summary, ChapterCompletionEngine::SUMMARY_LENGTH) + QStringLiteral("…");
        }
        lines << QStringLiteral("章節摘要：") + summary;
        // This takes the last ENDING_LENGTH characters of the collapsed content; empty content
        // shows 尚無正文.
        const QString ending =
            text::right(diagnostic_text::collapse_white_space(chapter.content), ChapterCompletionEngine::ENDING_LENGTH);
        lines << QStringLiteral("章末內容：") + (ending.isEmpty() ? QStringLiteral("尚無正文") : ending);
        if (!beats.isEmpty()) {
            QStringList parts;
            for (const OutlineBeatTrack* track : beats) parts << track->title + QStringLiteral("（") + track->health + QStringLiteral("）");
            lines << QStringLiteral("本章大綱：") + joined_with_comma(parts);
        }
        if (!chapter_foreshadow_list.isEmpty()) lines << QStringLiteral("本章伏筆：") + foreshadow_parts(chapter_foreshadow_list);
        if (!events.isEmpty()) {
            QStringList parts;
            for (qsizetype i = 0; i < events.size() && i < ChapterCompletionEngine::HANDOFF_STATE_EVENTS; ++i) {
                const StateEvent& event = *events[i];
                parts << event.character_name() + event.event_label() + QStringLiteral("：") + event.before() +
                             QStringLiteral("→") + event.after();
            }
            lines << QStringLiteral("狀態變化：") + joined_with_comma(parts);
        }
        // Errors and warnings are taken in check order, stopping once HANDOFF_OPEN_CHECKS have
        // been collected.
        QStringList open_checks;
        for (const Check& check : result.checks) {
            if (open_checks.size() >= ChapterCompletionEngine::HANDOFF_OPEN_CHECKS) break;
            if (check.level() == Check::ERROR || check.level() == Check::WARNING)
                open_checks << check.category() + QStringLiteral("－") + check.result();
        }
        if (!open_checks.isEmpty()) lines << QStringLiteral("收尾待確認：") + joined_with_comma(open_checks);
        lines << QString() << QStringLiteral("【下一章準備】");
        // position is 1-based, so a position equal to the chapter count means the last chapter.
        // Otherwise chapters[position] is the next chapter.
        if (position >= document.chapters.size()) {
            lines << QStringLiteral("目前沒有下一章；可先新增章節並建立大綱目標。");
            return lines.join(u'\n');
        }
        const Chapter& next = document.chapters[position];
        lines << QStringLiteral("下一章：第 ") + QString::number(position + 1) + QStringLiteral(" 章《") + next.title +
                     QStringLiteral("》");
        lines << QStringLiteral("既有摘要：") + (completion_is_blank(next.summary) ? QStringLiteral("尚未填寫") : next.summary);
        lines << QStringLiteral("既有備註：") + (completion_is_blank(next.notes) ? QStringLiteral("無") : next.notes);
        const QList<const OutlineBeatTrack*> next_beats = chapter_beats(outline, next.chapter_id);
        if (!next_beats.isEmpty()) {
            QStringList parts;
            for (const OutlineBeatTrack* track : next_beats) parts << track->title + QStringLiteral("－") + track->next_action;
            lines << QStringLiteral("下一章大綱：") + joined_with_comma(parts);
        }
        // The next chapter's foreshadows use its own position, position + 1, so plans that name it
        // by number are matched.
        const QList<ChapterForeshadow> next_foreshadows = chapter_foreshadows(foreshadows, design, next, position + 1);
        if (!next_foreshadows.isEmpty()) lines << QStringLiteral("下一章伏筆：") + foreshadow_parts(next_foreshadows);
        lines << QStringLiteral("寫作提醒：延續本章人物位置、傷勢、持有物與未解衝突。");
        return lines.join(u'\n');
    }

    static QString foreshadow_parts(const QList<ChapterForeshadow>& items) {
        QStringList parts;
        for (const ChapterForeshadow& item : items)
            parts << item.track->title + QStringLiteral("（") + item.roles + QStringLiteral("）");
        return joined_with_comma(parts);
    }
};

}  // namespace

// A reference names the chapter by its id, by its exact title, or by its first run of digits when
// that equals the 1-based position; 第3章 names the third chapter. A blank reference names no
// chapter.
bool ChapterCompletionEngine::reference_names_chapter(const QString& reference, const Chapter& chapter, int position) {
    const QString wanted = text::trimmed(reference);
    if (wanted.isEmpty()) return false;
    if (wanted == chapter.chapter_id || wanted == chapter.title) return true;
    const std::optional<WholeNumber> number = WholeNumber::first_digit_run(wanted);
    return number && *number == qint64(position);
}

ChapterCompletionResult ChapterCompletionEngine::analyze(const NovelDocument& document, const QString& chapter_id,
                                                         const OutlineTrackerResult& outline_result,
                                                         const ForeshadowTrackerResult& foreshadow_result,
                                                         const StateLedgerResult& ledger_result,
                                                         const QList<NovelIssue>& chapter_issues,
                                                         const StoryDesignDocument& story_design) const {
    const auto found = std::find_if(document.chapters.cbegin(), document.chapters.cend(),
                                    [&](const Chapter& chapter) { return chapter.chapter_id == chapter_id; });
    // The chapter is found by id. An unknown id raises ValueError before any check runs.
    if (found == document.chapters.cend()) throw ValueError(QStringLiteral("找不到要檢查的章節"));
    // The position is 1-based, so the first chapter is 1 and document.chapters[position] is the
    // chapter after this one.
    const int position = int(found - document.chapters.cbegin()) + 1;
    // The four trailing members start empty and are filled on the lines that follow.
    CompletionPass pass{document, *found, position, outline_result, foreshadow_result, story_design, {}, {}, {}, {}};
    pass.beats = chapter_beats(outline_result, chapter_id);
    pass.chapter_foreshadow_list = chapter_foreshadows(foreshadow_result, story_design, *found, position);
    for (const StateEvent& event : ledger_result.events)
        if (event.chapter_id() == chapter_id) pass.events << &event;

    ChapterCompletionResult& result = pass.result;
    result.chapter_id = found->chapter_id;
    result.chapter_title = found->title;
    // The word count is the solid length of the content, set here before check_content reads it.
    result.word_count = text::solid_length(found->content);
    pass.check_content();
    pass.check_summary();
    pass.check_markers();
    pass.check_pairs();
    pass.check_outline();
    pass.check_foreshadows();
    pass.check_states();
    pass.check_consistency(chapter_issues);
    // The next chapter's id and title stay empty for the last chapter, which keeps the dialog's
    // open-next button off.
    if (position < document.chapters.size()) {
        result.next_chapter_id = document.chapters[position].chapter_id;
        result.next_chapter_title = document.chapters[position].title;
    }
    result.handoff_text = pass.handoff();
    return std::move(pass.result);
}

ChapterCompletionResult ChapterCompletionEngine::check_stored_book(const QString& project_root,
                                                                   const QString& chapter_id) {
    // Every store is read before anything is analysed; a store that fails to load ends the check
    // with that failure.
    const BookPaths paths(project_root);
    const NovelDocument document = NovelRepository(paths.novel()).load();
    const QList<Character> characters = CharacterRepository(paths.characters()).load_all();
    const QList<WorldEntry> world_entries = WorldRepository(paths.world()).load_all();
    const QList<MapEntry> map_entries = MapRepository(paths.map()).load_all();
    const StoryDesignDocument design = StoryDesignRepository(paths.story_design()).load();
    const QList<EntityLink> links = EntityLinkRepository(paths.entity_links()).load_all();
    // A chapter deleted meanwhile is said before the whole book is analysed for nothing.
    if (std::none_of(document.chapters.cbegin(), document.chapters.cend(),
                     [&](const Chapter& chapter) { return chapter.chapter_id == chapter_id; }))
        throw ValueError(QStringLiteral("找不到要檢查的章節"));

    // The consistency run derives the two trackers and the ledger anyway; the check takes them
    // from there instead of running each a second time.
    ConsistencyDetails details;
    const ConsistencyResult consistency =
        NovelConsistencyEngine(project_root).analyze(document, characters, world_entries, map_entries, design, links, &details);
    // Only issues carrying this chapter's id reach the consistency check.
    QList<NovelIssue> chapter_issues;
    for (const NovelIssue& issue : consistency.issues)
        if (issue.chapter_id() == chapter_id) chapter_issues << issue;
    return ChapterCompletionEngine().analyze(document, chapter_id, details.outline, details.foreshadows, details.ledger,
                                             chapter_issues, design);
}
