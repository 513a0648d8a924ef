#pragma once
// The Ratcliff/Obershelp similarity of two sequences: find the longest matching block (the
// leftmost one in the first sequence, then in the second, when several are equally long), then
// recurse on the parts left and right of it; the ratio is twice the matched elements over the
// sum of both lengths (1 when both are empty).
//
// When the second sequence has 200 or more elements, its "popular" elements, those that occur in
// it more than 1% of its length + 1 times, do not start a match; a match found from the other
// elements is still extended over neighbouring equal elements, popular ones included. This is
// what keeps long, repetitive texts from costing their length squared, and it is part of the
// result: the ratio of a text is not symmetric in its two arguments.
//
// Texts are compared by code point (a lone surrogate counts as one element).
#include <QString>
#include <QStringView>

#include <string>
#include <vector>

class SequenceMatcher {
public:
    struct Block {
        int a = 0;     // start in the first sequence
        int b = 0;     // start in the second sequence
        int size = 0;  // matched elements

        bool operator==(const Block& other) const = default;
    };

    SequenceMatcher(std::u32string a, std::u32string b);
    SequenceMatcher(QStringView a, QStringView b);

    // The matching blocks in increasing order, adjacent ones merged, ending with the empty block
    // (len a, len b, 0).
    std::vector<Block> matching_blocks() const;
    // 2 * matched / (len a + len b); 1.0 for two empty sequences.
    double ratio() const;

    // An upper bound of ratio() that costs one pass over both sequences and no matching: twice the
    // number of elements the two share (counted with repeats) over the sum of both lengths. It is
    // computed with the same division as ratio(), so ratio() <= quick_ratio() holds exactly.
    static double quick_ratio(std::u32string_view a, std::u32string_view b);
    // The same bound of two sequences already sorted by element (a caller comparing one text with
    // many sorts each once).
    static double quick_ratio_of_sorted(std::u32string_view sorted_a, std::u32string_view sorted_b);
    // 2 * min(len a, len b) / (len a + len b): an upper bound from the lengths alone.
    static double length_bound(std::size_t length_a, std::size_t length_b);

    // The text as code points, a lone surrogate kept as itself.
    static std::u32string code_points(QStringView text);

private:
    Block longest_match(int a_low, int a_high, int b_low, int b_high) const;
    int matched_total() const;

    std::u32string a_;
    std::u32string b_;
    // For each element of b that may start a match (popular ones left out), its positions in b.
    std::vector<std::pair<char32_t, std::vector<int>>> b_positions_;
    const std::vector<int>* positions_of(char32_t element) const;
    // Scratch rows of the longest-match search, sized len b + 1.
    mutable std::vector<int> run_previous_;
    mutable std::vector<int> run_current_;
};

// The ratio of two texts, the first one first.
double similarity_ratio(QStringView a, QStringView b);
