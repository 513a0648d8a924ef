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
    // The same into a list that the caller keeps (cleared first), so that a scan of many short
    // texts reuses one buffer.
    void occurrences(QStringView text, std::vector<Occurrence>& found) const;
    // Sets present[token] to true for every word that occurs in the text (the list is grown to
    // token_count() when shorter; entries already true stay true), so that "which of my words occur
    // anywhere in this book" is answered chapter by chapter without listing each hit.
    void mark_present(QStringView text, std::vector<bool>& present) const;

private:
    int child(int node, char32_t c) const;
    // Calls hit(node, position) for every node where a word ends after each code point read.
    template <typename Hit>
    void scan(QStringView text, Hit hit) const;

    struct Node {
        int fail = 0;
        // The nearest node on the fail chain (this one excluded) where a word ends; -1 when none.
        int output_link = -1;
        std::vector<int> words;  // words ending exactly here
        qsizetype depth = 0;     // code points from the root
    };
    std::vector<Node> nodes_;
    // The trie's edges, each node's children sorted by code point in one block:
    // child_char_/child_node_[child_start_[node] .. child_start_[node + 1]).
    std::vector<int> child_start_;
    std::vector<char32_t> child_char_;
    std::vector<int> child_node_;
    // The root's children by code point of the basic plane (-1: none), when it has many; a scan
    // falls back to the root at most characters, so this one step costs a single read.
    std::vector<int> root_child_;
    int token_count_ = 0;
};
