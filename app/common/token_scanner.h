#pragma once
// Finds every occurrence of many fixed words in a text in one pass (an Aho–Corasick automaton over
// code points), so that a rule engine that asks "which of my names occur in this sentence, and
// where" pays for the sentence's length and its hits, not for the number of names times the text.
//
// Positions count code points. A lone surrogate counts as one code point, as in text::length.
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <unordered_map>
#include <vector>

class TokenScanner {
public:
    struct Occurrence {
        int token;         // index into the list the scanner was built from
        qsizetype start;   // code points
        qsizetype end;     // start plus the token's length in code points

        bool operator==(const Occurrence& other) const = default;
    };

    // Empty words never occur; a word given twice occurs under both indexes.
    explicit TokenScanner(const QStringList& tokens = {});

    int token_count() const { return token_count_; }

    // Every occurrence of every word, overlapping ones included, ordered by end position and, at
    // one end, longer words first (equal lengths in list order).
    std::vector<Occurrence> occurrences(QStringView text) const;

private:
    int child(int node, char32_t c) const;
    // Whether some word holds the code point (always true outside the basic plane): a code point
    // that no word holds sends every node back to the root, without a look-up.
    bool in_alphabet(char32_t c) const {
        return c > 0xFFFF || (alphabet_[c >> 6] >> (c & 63)) & 1u;
    }

    struct Node {
        int fail = 0;
        // The nearest node on the fail chain (this one excluded) where a word ends; -1 when none.
        int output_link = -1;
        std::vector<int> words;  // words ending exactly here
        qsizetype depth = 0;     // code points from the root
    };
    std::vector<Node> nodes_;
    std::unordered_map<std::uint64_t, int> edges_;  // (node << 32 | code point) -> child
    std::vector<std::uint64_t> alphabet_ = std::vector<std::uint64_t>(0x10000 / 64, 0);  // basic-plane bitset
    // The root's children by basic-plane code point (-1: none): most steps of a scan start at the
    // root, and a table answers them without hashing.
    std::vector<int> root_children_ = std::vector<int>(0x10000, -1);
    int token_count_ = 0;
};
