#pragma once
// Lookups that the record checks of the novel check make for every record against many names, built
// once per list of names so that a check pays for its records' texts, not for records × names.
#include "app/common/token_scanner.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

struct NovelDocument;

// Whether a text and some name of a list overlap: a name is contained in the text, or the text is
// contained in a name (equality counts as both). Exact, case-sensitive substring tests: callers
// fold the case of both sides first when they want it folded.
class NameContainmentIndex {
public:
    // Empty names are left out (an empty name would be contained in every text).
    explicit NameContainmentIndex(const QStringList& names);

    bool empty() const { return names_.isEmpty(); }
    // False for an empty text.
    bool overlaps(const QString& text) const;

private:
    QStringList names_;
    TokenScanner scanner_;
    // Every name, each followed by SEPARATOR, so that one search finds a text inside any name.
    QString joined_;
    mutable std::vector<TokenScanner::Occurrence> found_;
};

// The closest different name of a value among candidates: both sides normalised (runs of white
// space, "-", "_", "－", "—", "·" and "・" deleted, the rest case-folded); a value of fewer than two
// characters has none; candidates that normalise to nothing or to the value itself are skipped;
// the first candidate of the highest similarity ratio (normalised value first) wins, when that ratio
// is CLOSE_NAME_RATIO or more. Candidates that cannot beat the best so far or reach the threshold
// are skipped by upper bounds of the ratio that never change which one wins.
class ClosestNameIndex {
public:
    static constexpr double CLOSE_NAME_RATIO = 0.72;

    explicit ClosestNameIndex(const QStringList& candidates);

    // The winning candidate as given, or the empty text.
    QString closest(const QString& value) const;

    static QString normalised(const QString& name);

private:
    struct Candidate {
        QString text;                 // as given
        std::u32string points;        // normalised
        std::u32string sorted_points; // normalised, sorted by code point
    };
    std::vector<Candidate> candidates_;
};

// Which of the names occur anywhere in the book's full text (the chapters' contents joined by line
// feeds), by one multi-pattern pass over the chapters. A name holding a line feed, which alone can
// reach across two chapters, is looked for in the joined text. Empty names never occur.
std::vector<bool> names_in_full_text(const NovelDocument& document, const QStringList& names);
// Whether the full text above is empty: no chapter, or one without content.
bool full_text_empty(const NovelDocument& document);

// The novel check's rule for a chapter reference written by the author: trimmed and case-folded,
// an empty one names nothing; it names a chapter when it equals, contains or is contained in some
// chapter's trimmed, case-folded title, or when it holds a whole run of the digits 0-9 (not preceded
// by another digit) followed by optional white space and "章" whose value is a chapter's position.
class ChapterReferenceIndex {
public:
    explicit ChapterReferenceIndex(const NovelDocument& document);

    bool names_a_chapter(const QString& reference) const;

private:
    NameContainmentIndex titles_;
    qsizetype chapter_count_ = 0;
};
