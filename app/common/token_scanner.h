#pragma once
// Finds every occurrence of many fixed words in a text in one pass, so that a rule engine that
// asks "which of my names occur in this sentence, and where" pays for the sentence's length and
// its hits, not for the number of names times the text.
//
// The words sit in a trie over code points. A small bit table, keyed by a word's first two code
// points and, for a longer word, its third, tells at each position of the text whether some word
// may start there; only then is the trie walked from that position. Most positions of prose start
// no word, and answering them with one read of the table is what keeps the scan fast.
//
// Positions count code points. A lone surrogate counts as one code point, as in text::length.
#include "app/common/text.h"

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
    // The same from views of the words; the scanner keeps no reference to their texts.
    explicit TokenScanner(const std::vector<QStringView>& tokens);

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
    // A node as a walk meets it: which words end there and how to go on from it.
    struct Stop {
        int node = -1;
        int word = -1;  // the words ending there, as a node keeps them
        // How many children the node has, above STOP_KIDS_SHIFT, and below it a branching node's
        // index in branches_.
        std::uint32_t kids_and_branch = 0;
    };
    Stop stop_at(int node) const;
    // Calls hit(stop, start, end) for every node where words end, for each place of the text
    // (positions in code points), by start and, at one start, shorter first.
    template <typename Hit>
    void scan(QStringView text, Hit hit) const;
    // The walk from one place; BASIC_PLANE when the text holds no surrogate.
    template <bool BASIC_PLANE, typename Hit>
    void walk(QStringView text, qsizetype i, ::text::CodePoint here, ::text::CodePoint next, qsizetype point, Hit& hit) const;
    // The node reached from the stop by the code point, or -1.
    int child(Stop from, char32_t c) const;
    // Whether some word may start with c followed by next and third (the following code points,
    // or NO_CODE_POINT past the end of the text).
    bool may_start(char32_t c, char32_t next, char32_t third) const;
    std::size_t single_bit(char32_t c) const;
    static std::uint64_t pair_hash(char32_t c, char32_t next);
    // The bit, within the table's word that a pair picks, of a word of the length (3 for any longer)
    // whose third code point is `third`.
    static std::uint64_t start_mask(std::uint64_t pair_hash, std::uint32_t length, char32_t third);

    static constexpr char32_t NO_CODE_POINT = 0xFFFFFFFF;

    // The trie's nodes are numbered depth first with children in code-point order, so that a walk
    // down one word reads neighbouring memory, and a node's first child is the next node. A node is
    // eight bytes, so that the nodes of a large word list stay in the processor's nearer caches;
    // what only branching nodes and nodes where several words end need sits in side tables.
    struct Node {
        // The code point on the edge into this node, and above it how many children it has.
        std::uint32_t in_char_and_kids = 0;
        // The word ending here: its index in the list, NO_WORD, or SEVERAL_WORDS less k for the
        // k-th node where several words end; at a branching node, its index in branches_ instead.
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
    // A branching node's children, edges_[first_edge .. end_edge) by code point, and the word
    // ending there. Only branching nodes have edges here, so that the edges a walk reads lie close
    // together.
    struct Branch {
        int first_edge;
        int end_edge;
        int word;
    };
    std::vector<Branch> branches_;
    std::vector<Edge> edges_;
    static constexpr int STOP_KIDS_SHIFT = 30;
    static constexpr std::uint32_t BRANCH_MASK = (std::uint32_t(1) << STOP_KIDS_SHIFT) - 1;
    // The words ending at the k-th node where several end:
    // several_words_[several_start_[k] .. several_start_[k + 1]), in list order.
    std::vector<int> several_start_;
    std::vector<int> several_words_;
    // Calls each(word) for the words ending at the stop, in list order.
    template <typename Each>
    void for_words(Stop stop, Each each) const;
    // The root's children by code point of the basic plane (-1: none), when it has many.
    std::vector<int> root_child_;
    // The nodes two code points deep by those two code points (open addressing, a power of two in
    // size): a walk starts with one read there instead of two steps through the busiest nodes.
    // A slot holds both code points of the basic plane in one key and the node as a walk needs it,
    // so that the first read of the trie's own tables comes a step later; the rare pairs with a
    // code point beyond the basic plane sit in a sorted list of their own.
    struct PairSlot {
        std::uint32_t key = EMPTY_PAIR;
        Stop stop{};
    };
    static constexpr std::uint32_t EMPTY_PAIR = 0xFFFFFFFF;
    std::vector<PairSlot> pair_nodes_;
    int pair_shift_ = 64;
    std::vector<std::pair<std::uint64_t, int>> wide_pair_nodes_;
    bool has_single_words_ = false;  // whether some word is one code point long
    bool has_pair_words_ = false;    // whether some word is two code points long
    // The stop of the node that the two code points lead to, or one with node -1 when no word
    // starts so.
    Stop pair_stop(char32_t c, char32_t next) const;
    Stop wide_pair_stop(char32_t c, char32_t next) const;
    // The start filter. A word's first two code points pick one 64-bit word of the table; in it, a
    // two-code-point word sets a bit that the pair picks, a longer word one that its third code
    // point picks, and a one-code-point word a bit of its own anywhere in the table. A clear bit
    // means no word starts so; a set one may be a collision.
    std::vector<std::uint64_t> start_bits_;
    int start_shift_ = 64;  // 64 minus the table's size in bits, as a power of two
    int block_shift_ = 64;  // 64 minus the table's size in words
    int token_count_ = 0;
};
