#pragma once
// Finds every occurrence of many fixed words in a text in one pass, so that a rule engine that
// asks "which of my names occur in this sentence, and where" pays for the sentence's length and
// its hits, not for the number of names times the text.
//
// The words sit in a trie over code points. A small bit table, keyed by a word's first three code
// points (all of a shorter word), tells at each position of the text whether some word may
// start there; only then is the trie walked from that position. Most positions of prose start no
// word, and answering them with one well-predicted test is what keeps the scan fast.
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
    // The word of each occurrence (a word once per place it occurs), in no promised order: for a
    // caller that only asks which words a text holds and can take repeats, this spares keeping
    // the occurrences in order.
    void occurring_words(QStringView text, std::vector<int>& found) const;
    // Sets present[token] to true for every word that occurs in the text (the list is grown to
    // token_count() when shorter; entries already true stay true), so that "which of my words occur
    // anywhere in this book" is answered chapter by chapter without listing each hit.
    void mark_present(QStringView text, std::vector<bool>& present) const;

private:
    // Calls hit(node, start, end) for every node where words end, for each place of the text
    // (positions in code points), by start and, at one start, shorter first.
    template <typename Hit>
    void scan(QStringView text, Hit hit) const;
    // The node reached from `node` by the code point, or -1.
    int child(int node, char32_t c) const;
    // Whether some word may start with c followed by next and third (the following code points,
    // or NO_CODE_POINT past the end of the text).
    bool may_start(char32_t c, char32_t next, char32_t third) const;
    std::size_t single_bit(char32_t c) const;
    std::size_t pair_bit(char32_t c, char32_t next) const;
    std::size_t triple_bit(char32_t c, char32_t next, char32_t third) const;
    void set_bit(std::size_t bit) { start_bits_[bit >> 6] |= std::uint64_t(1) << (bit & 63); }

    static constexpr char32_t NO_CODE_POINT = 0xFFFFFFFF;

    // The trie's nodes are numbered depth first with children in code-point order, so that a walk
    // down one word reads neighbouring memory, and a node's first child is the next node. A node is
    // eight bytes, so that the nodes of a large word list stay in the processor's nearer caches;
    // what only branching nodes and nodes where several words end need sits in side tables.
    struct Node {
        // The code point on the edge into this node, and above it how many children it has.
        std::uint32_t in_char_and_kids = 0;
        // The word ending here: its index in the list, NO_WORD or SEVERAL_WORDS.
        int word = NO_WORD;

        char32_t in_char() const { return in_char_and_kids & CHAR_MASK; }
        std::uint32_t kids() const { return in_char_and_kids >> KIDS_SHIFT; }
    };
    static constexpr std::uint32_t CHAR_MASK = 0x1FFFFF;
    static constexpr int KIDS_SHIFT = 21;
    static constexpr std::uint32_t NO_KIDS = 0, ONE_KID = 1, MANY_KIDS = 2;
    static constexpr int NO_WORD = -1, SEVERAL_WORDS = -2;
    struct Edge {
        char32_t c;
        int node;
    };
    std::vector<Node> nodes_;
    // A branching node's children: edges_[child_start_[node] .. child_start_[node + 1]), by code point.
    std::vector<int> child_start_;
    std::vector<Edge> edges_;
    // The words ending at a node with several: words_[word_start_[node] .. word_start_[node + 1]),
    // in list order.
    std::vector<int> word_start_;
    std::vector<int> words_;
    // Calls each(word) for the words ending at the node, in list order.
    template <typename Each>
    void for_words(int node, Each each) const;
    // The root's children by code point of the basic plane (-1: none), when it has many.
    std::vector<int> root_child_;
    // The nodes two code points deep by those two code points (open addressing, a power of two in
    // size): a walk starts with one read there instead of two steps through the busiest nodes.
    // A slot is eight bytes, both code points of the basic plane in one key, so that the table of a
    // large word list stays in the processor's nearer caches; the rare pairs with a code point
    // beyond the basic plane sit in a sorted list of their own.
    struct PairSlot {
        std::uint32_t key = EMPTY_PAIR;
        int node = -1;
    };
    static constexpr std::uint32_t EMPTY_PAIR = 0xFFFFFFFF;
    std::vector<PairSlot> pair_nodes_;
    int pair_shift_ = 64;
    std::vector<std::pair<std::uint64_t, int>> wide_pair_nodes_;
    bool has_single_words_ = false;  // whether some word is one code point long
    bool has_pair_words_ = false;    // whether some word is two code points long
    int pair_node(char32_t c, char32_t next) const;
    int wide_pair_node(char32_t c, char32_t next) const;
    // The start filter: a bit per hash of a word's first three code points (all of a shorter one). A clear bit means no word starts so; a set one may be a collision.
    std::vector<std::uint64_t> start_bits_;
    int start_shift_ = 64;  // 64 minus the table's size in bits, as a power of two
    int token_count_ = 0;
};
