/*
 * Loads every store of a book, runs a fixed series of text checks over its chapters and then
 * appends the cross-chapter findings of the consistency engine, all into one DebugReport. run()
 * reads each store through guarded_load, so a failed read becomes a data-file finding and an empty
 * value rather than an exception, and then calls the checks in a set order. Each check adds its
 * findings to the report and then appends its own name to report.checks, so the report lists every
 * check that ran. The helpers in the unnamed namespace pull markers, repeated marks, long lines
 * and repeated sentences out of one chapter's content.
 */
#include "app/novel_debug/novel_debugger.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/novel_debug/debug_messages.h"
#include "app/novel_debug/diagnostic_text.h"

#include "app/common/text.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <stdexcept>

const QRegularExpression NovelDebugger::PLACEHOLDER_PATTERN(
    QStringLiteral("TODO|FIXME|待補|待確認|待修改|\\?{3,}|（待[^）]*）|\\[待[^\\]]*\\]"),
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
// A run of end marks or of line breaks is one boundary, so "？！" ends one sentence, not two.
const QRegularExpression NovelDebugger::SENTENCE_SPLIT_PATTERN(QStringLiteral("[。！？!?…]+|\\n+"));
// The backreference needs the same mark three or more times in a row: "。。。" matches, "。。" and
// "。，。" do not.
const QRegularExpression NovelDebugger::REPEATED_PUNCTUATION_PATTERN(QStringLiteral("([，。；：！？!?])\\1{2,}"));
// Pairs are compared by count only, not by nesting or order; the label leads the finding's text.
const QList<NovelDebugger::PunctuationPair> NovelDebugger::PUNCTUATION_PAIRS = {
    {u'（', u'）', QStringLiteral("圓括號")}, {u'「', u'」', QStringLiteral("引號")},
    {u'『', u'』', QStringLiteral("雙引號")}, {u'【', u'】', QStringLiteral("方括號")},
    {u'《', u'》', QStringLiteral("書名號")},
};

namespace {

// Reads one store; a failure becomes the report's "資料檔" error and the empty value stands in.
template <typename Value, typename Read>
Value guarded_load(DebugReport& report, const QString& label, Read read, Value fallback) {
    // Shared by both catch clauses; exceptions of any other type are not caught and leave run().
    const auto unreadable = [&](const std::exception& error) {
        report.add(debug_issue(DebugMessageId::DATA_FILE_UNREADABLE, {.location = {label}, .message = {error_message(error)}}));
    };
    try {
        return read();
    } catch (const std::runtime_error& error) {
        unreadable(error);
    } catch (const std::invalid_argument& error) {
        unreadable(error);
    }
    // Reached only after one of the two caught failures.
    return fallback;
}

constexpr int MAX_LISTED_MARKERS = 5;
constexpr int MAX_LISTED_PARAGRAPHS = 5;
// Fewer non-empty chapters than this give no meaningful average, so no chapter is compared with
// it.
constexpr int MIN_CHAPTERS_FOR_AVERAGE = 3;
// Characters of a repeated sentence or paragraph shown in a finding.
constexpr int SHOWN_SENTENCE_LENGTH = 60;
constexpr int SHOWN_PARAGRAPH_LENGTH = 45;

// Location "第 n 章《title》" and the chapter id, shared by the findings of checks 2 and 3.
DebugIssueValues chapter_values(int index, const Chapter& chapter) {
    // The index is 0-based and is shown 1-based.
    return {.location = {QString::number(index + 1), chapter.title}, .chapter_id = chapter.chapter_id};
}

// Takes a copy, so one set of chapter values can serve several findings with different messages.
DebugIssueValues with_message(DebugIssueValues values, const QStringList& message) {
    values.message = message;
    return values;
}

QString without_spaces(QStringView piece) {
    QString out;
    out.reserve(piece.size());
    for (QChar c : piece)
        if (!text::is_space(c.unicode())) out += c;  // no white space lies outside the BMP
    return out;
}

// The distinct unfinished-text markers as written (letter case kept), sorted by code point.
QStringList placeholder_markers(const QString& content) {
    QSet<QString> found;
    for (auto it = NovelDebugger::PLACEHOLDER_PATTERN.globalMatch(content); it.hasNext();)
        found.insert(it.next().captured(0));
    QStringList markers(found.cbegin(), found.cend());
    // Sorting makes the listed order independent of the set's hash order.
    std::sort(markers.begin(), markers.end(),
              [](const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; });
    return markers;
}

// The marks of REPEATED_PUNCTUATION_PATTERN that stand three or more times in a row, distinct and
// sorted by code point (all of them lie in the BMP).
QString repeated_punctuation(const QString& content) {
    static const QString MARKS = QStringLiteral("，。；：！？!?");
    QString found;
    // i jumps to the end of each run of equal characters, so each run is judged once. "好！！！嗎？？"
    // gives "！": the run of three counts, the run of two does not.
    for (qsizetype i = 0; i < content.size();) {
        qsizetype end = i + 1;
        while (end < content.size() && content.at(end) == content.at(i)) ++end;
        // A mark that forms several runs is still added only once.
        if (end - i >= 3 && MARKS.contains(content.at(i)) && !found.contains(content.at(i))) found += content.at(i);
        i = end;
    }
    // QChar values are UTF-16 units; for these BMP marks that order is code-point order.
    std::sort(found.begin(), found.end());
    return found;
}

// "第 n 段約 L 字" for the first long lines (a CR LF pair is one break; blank lines are numbered).
QStringList long_paragraph_notes(const QString& content) {
    QStringList notes;
    int line = 0;
    qsizetype start = 0;
    // Stops once MAX_LISTED_PARAGRAPHS notes are made; later long lines are not noted.
    while (start < content.size() && notes.size() < MAX_LISTED_PARAGRAPHS) {
        qsizetype end = start;
        while (end < content.size() && !text::is_line_break(content.at(end).unicode())) ++end;
        ++line;
        const qsizetype length = text::solid_length(QStringView(content).sliced(start, end - start));
        if (length >= NovelDebugger::LONG_PARAGRAPH_LENGTH)
            notes.append(QStringLiteral("第 %1 段約 %2 字").arg(line).arg(length));
        if (end < content.size() && content.at(end) == u'\r' && end + 1 < content.size() &&
            content.at(end + 1) == u'\n')
            ++end;
        // Content that ends with a break leaves start at its size, so no empty last line is
        // counted.
        start = end + 1;
    }
    return notes;
}

// The first sentence, in order of first occurrence, that the chapter holds twice or more, with its
// white space removed; sentences under REPEATED_SENTENCE_LENGTH characters do not count.
QString first_repeated_sentence(const QString& content) {
    static const QString DELIMITERS = QStringLiteral("。！？!?…\n");
    QHash<QString, int> counts;
    QStringList order;
    qsizetype start = 0;
    // i also takes the value content.size(), so a last piece with no delimiter after it is still
    // counted.
    for (qsizetype i = 0; i <= content.size(); ++i) {
        if (i < content.size() && !DELIMITERS.contains(content.at(i))) continue;
        // Skips the empty piece between two adjacent delimiters.
        if (i > start) {
            const QString piece = without_spaces(QStringView(content).sliced(start, i - start));
            // Length is measured after spaces are removed, so "他走了。 他走了。" counts one piece twice;
            // the first count of a piece records its order of appearance.
            if (text::length(piece) >= NovelDebugger::REPEATED_SENTENCE_LENGTH && ++counts[piece] == 1)
                order.append(piece);
        }
        start = i + 1;
    }
    // Returns in order of first appearance, not by how often a piece repeats.
    for (const QString& piece : order)
        if (counts.value(piece) >= 2) return piece;
    return QString();
}

}  // namespace

// The later initializers read project_root, so it must be declared in the class before the members
// that use it.
NovelDebugger::NovelDebugger(const QString& root)
    : project_root(resolved_path(root)),
      novel_repository(BookPaths(project_root).novel()),
      character_repository(BookPaths(project_root).characters()),
      world_repository(BookPaths(project_root).world()),
      schema_registry(project_root),
      map_repository(BookPaths(project_root).map()),
      relationship_repository(BookPaths(project_root).character_relations()),
      entity_link_repository(BookPaths(project_root).entity_links()),
      story_design_repository(BookPaths(project_root).story_design()),
      entity_catalog(project_root),
      consistency_engine(project_root) {}

// Each run starts a fresh report; the order of steps below is the order of findings in it.
DebugReport NovelDebugger::run() {
    DebugReport report;
    // A custom category made since the last run must be known to check 6. When the file has become
    // unreadable the previous table stays, and check 10, whose catalog reads the same file, reports
    // the failure.
    try {
        schema_registry.reload();
    } catch (const std::runtime_error&) {
    }

    // Stores are read one after another, so their data-file findings appear in this order; a
    // failed store leaves its empty value for every check after it.
    const NovelDocument document = guarded_load(
        report, QStringLiteral("章節資料"), [&] { return novel_repository.load(); }, NovelDocument());
    const QList<Character> characters = guarded_load(
        report, QStringLiteral("人物資料"), [&] { return character_repository.load_all(); }, QList<Character>());
    const QList<WorldEntry> world_entries = guarded_load(
        report, QStringLiteral("設定資料"), [&] { return world_repository.load_all(); }, QList<WorldEntry>());
    const QList<MapEntry> map_entries = guarded_load(
        report, QStringLiteral("地圖資料"), [&] { return map_repository.load_all(); }, QList<MapEntry>());
    const RelationshipGraph graph = guarded_load(
        report, QStringLiteral("人物關係圖"), [&] { return relationship_repository.load(); }, RelationshipGraph());
    const QList<EntityLink> links = guarded_load(
        report, QStringLiteral("聯動資料"), [&] { return entity_link_repository.load_all(); }, QList<EntityLink>());
    const StoryDesignDocument story_design =
        guarded_load(report, QStringLiteral("故事設計資料"), [&] { return story_design_repository.load(); },
                     StoryDesignDocument());
    // Appended even when a store failed to load, since the failure itself is the finding of this
    // step.
    report.checks.append(debug_checks::DATA_FILES);

    check_novel_structure(document, report);
    check_chapter_content(document, report);
    check_punctuation_and_repeats(document, report);
    check_repeated_paragraphs(document, report);
    // Takes no report and adds no finding; it is called before the character and world checks.
    find_names_in_text(document, characters, world_entries);
    check_characters(document, characters, report);
    check_world(document, world_entries, characters, report);
    check_story_design(document, story_design, report);
    check_relationship_graph(characters, graph.nodes, graph.relations, report);
    check_map(map_entries, world_entries, report);
    check_entity_links(links, report);

    // Called without details; its findings and check names come after every check above.
    const ConsistencyResult consistency =
        consistency_engine.analyze(document, characters, world_entries, map_entries, story_design, links);
    for (const NovelIssue& issue : consistency.issues) report.add(issue);
    report.checks.append(consistency.checks);
    return report;
}

void NovelDebugger::check_novel_structure(const NovelDocument& document, DebugReport& report) const {
    // An untitled novel is one whose title is blank after trimming or still the default.
    if (text::trimmed(document.novel_title).isEmpty() || document.novel_title == NovelDocument::DEFAULT_TITLE)
        report.add(debug_issue(DebugMessageId::NOVEL_UNTITLED));
    if (document.chapters.isEmpty()) report.add(debug_issue(DebugMessageId::NOVEL_WITHOUT_CHAPTERS));

    QSet<QString> seen_ids;
    QStringList title_order;                 // case-folded titles in order of first chapter
    QHash<QString, QList<int>> by_title;     // case-folded title -> 0-based chapter indexes
    for (int i = 0; i < document.chapters.size(); ++i) {
        const Chapter& chapter = document.chapters.at(i);
        // One finding per repeat: three chapters with the same id give two findings, at positions
        // 2 and 3. Empty ids count as equal too.
        if (seen_ids.contains(chapter.chapter_id))
            report.add(debug_issue(DebugMessageId::DUPLICATE_CHAPTER_ID,
                                   {.location = {QString::number(i + 1)}, .chapter_id = chapter.chapter_id}));
        seen_ids.insert(chapter.chapter_id);
        // Titles are grouped by case fold, so "Prologue" and "prologue" fall together; title_order
        // keeps first-appearance order because QHash has none.
        const QString folded = text::case_fold(chapter.title);
        auto it = by_title.find(folded);
        if (it == by_title.end()) {
            title_order.append(folded);
            it = by_title.insert(folded, {});
        }
        it->append(i);
    }
    for (const QString& folded : title_order) {
        const QList<int>& indexes = by_title.value(folded);
        if (indexes.size() < 2) continue;
        QStringList positions;
        for (int index : indexes) positions.append(QString::number(index + 1));
        const Chapter& first = document.chapters.at(indexes.first());
        // One finding per group; the location lists every position, for example "1、4", and the
        // message shows the first chapter's title as written.
        report.add(debug_issue(DebugMessageId::DUPLICATE_CHAPTER_TITLE, {.location = {positions.join(u'、')},
                                                                         .message = {first.title},
                                                                         .chapter_id = first.chapter_id}));
    }
    report.checks.append(debug_checks::NOVEL_STRUCTURE);
}

void NovelDebugger::check_chapter_content(const NovelDocument& document, DebugReport& report) const {
    QList<qsizetype> lengths;
    lengths.reserve(document.chapters.size());
    for (int i = 0; i < document.chapters.size(); ++i) {
        const Chapter& chapter = document.chapters.at(i);
        const DebugIssueValues at = chapter_values(i, chapter);
        // Kept for the average pass below, with 0 for an empty chapter.
        const qsizetype length = text::solid_length(chapter.content);
        lengths.append(length);
        // else-if, so an empty chapter is not also reported as short.
        if (length == 0)
            report.add(debug_issue(DebugMessageId::EMPTY_CHAPTER, at));
        else if (length < SHORT_CHAPTER_LENGTH)
            report.add(debug_issue(DebugMessageId::SHORT_CHAPTER, with_message(at, {QString::number(length)})));

        const QStringList markers = placeholder_markers(chapter.content);
        if (!markers.isEmpty())
            report.add(debug_issue(DebugMessageId::PLACEHOLDER_TEXT,
                                   with_message(at, {markers.mid(0, MAX_LISTED_MARKERS).join(u'、')})));
        // A summary is only expected once a chapter reaches SUMMARY_EXPECTED_LENGTH.
        if (length >= SUMMARY_EXPECTED_LENGTH && text::trimmed(chapter.summary).isEmpty())
            report.add(debug_issue(DebugMessageId::MISSING_SUMMARY, at));
    }

    qint64 total = 0;
    int counted = 0;
    for (qsizetype length : lengths) {
        // Empty chapters, already reported, neither count toward the average nor are compared with
        // it.
        if (length == 0) continue;
        total += length;
        ++counted;
    }
    // The check's name is appended on this early return as well.
    if (counted < MIN_CHAPTERS_FOR_AVERAGE) {
        report.checks.append(debug_checks::CHAPTER_CONTENT);
        return;
    }
    // For lengths 1000, 2000 and 6000 the average is 3000, and each chapter is compared with 3000
    // times each factor. The shown average is cut, not rounded: 2000.5 is shown as "2000".
    const double average = static_cast<double>(total) / counted;
    const QString shown_average = QString::number(static_cast<qint64>(average));
    for (int i = 0; i < document.chapters.size(); ++i) {
        const double length = static_cast<double>(lengths.at(i));
        if (length == 0) continue;
        if (length < average * SHORT_AGAINST_AVERAGE || length > average * LONG_AGAINST_AVERAGE)
            report.add(debug_issue(DebugMessageId::UNUSUAL_CHAPTER_LENGTH,
                                   with_message(chapter_values(i, document.chapters.at(i)),
                                                {QString::number(lengths.at(i)), shown_average})));
    }
    report.checks.append(debug_checks::CHAPTER_CONTENT);
}

void NovelDebugger::check_punctuation_and_repeats(const NovelDocument& document, DebugReport& report) const {
    for (int i = 0; i < document.chapters.size(); ++i) {
        const Chapter& chapter = document.chapters.at(i);
        const QString& content = chapter.content;
        // Empty content gives no finding of any kind in this check.
        if (content.isEmpty()) continue;
        const DebugIssueValues at = chapter_values(i, chapter);

        QStringList unclosed;
        for (const PunctuationPair& pair : PUNCTUATION_PAIRS) {
            // Counts only: "（（）" is reported as "圓括號 （2／）1".
            const qsizetype opened = content.count(pair.opening);
            const qsizetype closed = content.count(pair.closing);
            if (opened != closed)
                unclosed.append(pair.label + u' ' + pair.opening + QString::number(opened) + QStringLiteral("／") + pair.closing +
                                QString::number(closed));
        }
        if (!unclosed.isEmpty())
            report.add(debug_issue(DebugMessageId::UNCLOSED_PUNCTUATION, with_message(at, {unclosed.join(u'、')})));

        const QString repeated = repeated_punctuation(content);
        if (!repeated.isEmpty()) {
            QStringList shown;
            // Each mark is shown three times, as in "！！！、？？？".
            for (QChar mark : repeated) shown.append(QString(3, mark));
            report.add(debug_issue(DebugMessageId::REPEATED_PUNCTUATION, with_message(at, {shown.join(u'、')})));
        }

        const QStringList long_paragraphs = long_paragraph_notes(content);
        if (!long_paragraphs.isEmpty())
            report.add(debug_issue(DebugMessageId::LONG_PARAGRAPH, with_message(at, {long_paragraphs.join(u'、')})));

        const QString sentence = first_repeated_sentence(content);
        if (!sentence.isEmpty())
            report.add(debug_issue(DebugMessageId::REPEATED_SENTENCE,
                                   with_message(at, {text::left(sentence, SHOWN_SENTENCE_LENGTH)})));
    }
    report.checks.append(debug_checks::PUNCTUATION_AND_REPEATS);
}

void NovelDebugger::check_repeated_paragraphs(const NovelDocument& document, DebugReport& report) const {
    // indexes holds one entry per occurrence, so a chapter can appear more than once; chapter_ids
    // decides whether the paragraph crosses chapters.
    struct Occurrences {
        QList<int> indexes;  // 0-based chapter index of each occurrence, in book order
        QSet<QString> chapter_ids;
    };
    QStringList order;
    QHash<QString, Occurrences> paragraphs;
    for (int i = 0; i < document.chapters.size(); ++i) {
        const Chapter& chapter = document.chapters.at(i);
        for (QStringView piece : QStringView(chapter.content).split(u'\n')) {
            if (text::length(piece) < REPEATED_PARAGRAPH_LENGTH) continue;  // normalising only shortens
            // The collapsed form is the key, so paragraphs that differ only in white space are the
            // same paragraph.
            const QString paragraph = diagnostic_text::collapse_white_space(piece);
            if (text::length(paragraph) < REPEATED_PARAGRAPH_LENGTH) continue;
            auto it = paragraphs.find(paragraph);
            if (it == paragraphs.end()) {
                order.append(paragraph);
                it = paragraphs.insert(paragraph, {});
            }
            it->indexes.append(i);
            it->chapter_ids.insert(chapter.chapter_id);
        }
    }
    for (const QString& paragraph : order) {
        const Occurrences& found = paragraphs.value(paragraph);
        // A paragraph repeated only inside one chapter, or only among chapters that share one id,
        // gives no finding.
        if (found.chapter_ids.size() < 2) continue;
        QStringList positions;
        // One position per occurrence, so a chapter holding the paragraph twice appears twice, as
        // in "2、2、5".
        for (int index : found.indexes) positions.append(QString::number(index + 1));
        report.add(debug_issue(DebugMessageId::REPEATED_PARAGRAPH,
                               {.location = {positions.join(u'、')},
                                .message = {text::left(paragraph, SHOWN_PARAGRAPH_LENGTH)},
                                .chapter_id = document.chapters.at(found.indexes.first()).chapter_id}));
    }
    report.checks.append(debug_checks::REPEATED_PARAGRAPHS);
}
