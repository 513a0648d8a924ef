/*
 * Builds lookups once per list of names, so that a check over many records scans each record's
 * text once instead of once per name. NameContainmentIndex tests both directions of containment: a
 * multi-pattern scan finds names inside a text, and one search over the separator-ended joined
 * names finds a text inside a name. ClosestNameIndex normalises and sorts candidate code points up
 * front, so cheap upper bounds can rule candidates out before the full ratio is computed.
 * names_in_full_text and ChapterReferenceIndex apply these to chapter contents and titles.
 */
#include "app/novel_debug/record_name_index.h"

#include "app/chapters/novel_document.h"
#include "app/common/rule_pattern.h"
#include "app/common/sequence_matcher.h"
#include "app/common/text.h"
#include "app/novel_debug/diagnostic_text.h"

#include <algorithm>

namespace {

// Ends every name in the joined list. A text holding it is searched name by name instead, so a
// match never runs from one name into the next.
constexpr QChar NAME_SEPARATOR = QChar(0xFFFF);

// Runs of these characters are deleted before comparing, so "Anne-Marie" and "anne marie" both
// normalise to "annemarie".
constinit RulePatternConstant NAME_NOISE_PATTERN(u"[\\s\\-_－—·・]+");
// The lookbehind makes the capture start at the beginning of a digit run, so "12章" reads as 12,
// never as 2.
constinit RulePatternConstant CHAPTER_NUMBER_PATTERN(u"(?<![0-9])([0-9]+)\\s*章");

// Trimmed and case-folded the same way names_a_chapter folds the reference, so the two sides
// compare alike.
QStringList folded_titles(const NovelDocument& document) {
    QStringList titles;
    titles.reserve(document.chapters.size());
    for (const Chapter& chapter : document.chapters) titles.append(text::case_fold(text::trimmed(chapter.title)));
    return titles;
}

}  // namespace

// Empty names are dropped before the scanner and the joined text are built, so both work from the
// same list.
NameContainmentIndex::NameContainmentIndex(const QStringList& names) {
    for (const QString& name : names)
        if (!name.isEmpty()) names_.append(name);
    scanner_ = TokenScanner(names_);
    for (const QString& name : names_) {
        joined_ += name;
        joined_ += NAME_SEPARATOR;
    }
}

// First checks for a name inside the text. Then, a text without the separator cannot span two
// entries, so one search of joined_ finds it inside any name: names "林月" and "王" give a joined
// text in which "月" is found. A text holding the separator falls back to a name-by-name test.
bool NameContainmentIndex::overlaps(const QString& text) const {
    if (text.isEmpty() || names_.isEmpty()) return false;
    scanner_.occurrences(text, found_);
    if (!found_.empty()) return true;
    if (!text.contains(NAME_SEPARATOR)) return joined_.contains(text);
    return std::any_of(names_.begin(), names_.end(), [&](const QString& name) { return name.contains(text); });
}

QString ClosestNameIndex::normalised(const QString& name) {
    return text::case_fold(NAME_NOISE_PATTERN->remove_all(name));
}

// Candidates that normalise to nothing are still stored; closest skips them.
ClosestNameIndex::ClosestNameIndex(const QStringList& candidates) {
    candidates_.reserve(std::size_t(candidates.size()));
    for (const QString& candidate : candidates) {
        Candidate entry{candidate, SequenceMatcher::code_points(normalised(candidate)), {}};
        entry.sorted_points = entry.points;
        std::sort(entry.sorted_points.begin(), entry.sorted_points.end());
        candidates_.push_back(std::move(entry));
    }
}

// A value of fewer than two code points after normalising gets no match.
QString ClosestNameIndex::closest(const QString& value) const {
    const std::u32string points = SequenceMatcher::code_points(normalised(value));
    if (points.size() < 2) return {};
    std::u32string sorted_points = points;
    std::sort(sorted_points.begin(), sorted_points.end());

    double best = 0;
    const Candidate* kept = nullptr;
    for (const Candidate& candidate : candidates_) {
        // Skipping identical normalised forms keeps a name from matching its own spelling variant,
        // such as "Anne-Marie" against "annemarie".
        if (candidate.points.empty() || candidate.points == points) continue;
        // Each bound is computed with the ratio's own division, so a candidate whose bound is below
        // the threshold, or not above the best so far, cannot win; the winner stays the same.
        const double by_length = SequenceMatcher::length_bound(points.size(), candidate.points.size());
        if (by_length < CLOSE_NAME_RATIO || by_length <= best) continue;
        const double by_shared = SequenceMatcher::quick_ratio_of_sorted(sorted_points, candidate.sorted_points);
        if (by_shared < CLOSE_NAME_RATIO || by_shared <= best) continue;
        const double ratio = SequenceMatcher(points, candidate.points).ratio();
        // The strict comparison keeps the earliest candidate among equal ratios.
        if (ratio > best) {
            best = ratio;
            kept = &candidate;
        }
    }
    // The bounds only prune candidates, and a full ratio computed after both bounds passed can
    // still fall below 0.72, so the threshold is checked again here.
    return kept != nullptr && best >= CLOSE_NAME_RATIO ? kept->text : QString();
}

// A single chapter with no content counts as empty. Two empty chapters do not, because their
// joined text is a line feed.
bool full_text_empty(const NovelDocument& document) {
    return document.chapters.isEmpty() || (document.chapters.size() == 1 && document.chapters.front().content.isEmpty());
}

// Names holding a line feed become empty entries in in_lines, which keeps the scanner's indices
// aligned with present. Those names get their answer from a plain search of the joined text.
std::vector<bool> names_in_full_text(const NovelDocument& document, const QStringList& names) {
    std::vector<bool> present(std::size_t(names.size()), false);
    QStringList in_lines;  // names without a line feed; the others stay empty here
    QList<int> across_chapters;
    for (int i = 0; i < names.size(); ++i) {
        if (names[i].contains(u'\n')) {
            in_lines.append(QString());
            across_chapters.append(i);
        } else {
            in_lines.append(names[i]);
        }
    }
    const TokenScanner scanner(in_lines);
    for (const Chapter& chapter : document.chapters) scanner.mark_present(chapter.content, present);
    if (!across_chapters.isEmpty()) {
        QStringList contents;
        for (const Chapter& chapter : document.chapters) contents.append(chapter.content);
        const QString full_text = contents.join(u'\n');
        for (const int i : across_chapters) present[std::size_t(i)] = full_text.contains(names[i]);
    }
    return present;
}

ChapterReferenceIndex::ChapterReferenceIndex(const NovelDocument& document)
    : titles_(folded_titles(document)), chapter_count_(document.chapters.size()) {}

// For example, with no title overlap, "第3章" still names a chapter when the book has at least three
// chapters. "0章" never names one.
bool ChapterReferenceIndex::names_a_chapter(const QString& reference) const {
    const QString folded = text::case_fold(text::trimmed(reference));
    if (folded.isEmpty()) return false;
    if (titles_.overlaps(folded)) return true;
    for (const RuleMatch& match : CHAPTER_NUMBER_PATTERN->every_match(folded)) {
        const auto position = WholeNumber::from_digits(match.captured(1));
        if (position && *position >= 1 && *position <= qint64(chapter_count_)) return true;
    }
    return false;
}
