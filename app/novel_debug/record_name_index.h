#pragma once
// Lookups that the record checks of the novel check make for every record against many names, built
// once per list of names so that a check pays for its records' texts, not for records × names.
#include "app/common/token_scanner.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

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
