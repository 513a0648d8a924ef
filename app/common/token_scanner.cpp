#include "app/common/token_scanner.h"

#include "app/common/text.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace {

// Groups values by a key in 0..keys-1, keeping their order within a key: out holds the values,
// start[k] .. start[k + 1] those of key k.
void group_by_key(const std::vector<std::pair<int, int>>& key_value, std::size_t keys, std::vector<int>& start,
                  std::vector<int>& out) {
    start.assign(keys + 1, 0);
    for (const auto& kv : key_value) ++start[std::size_t(kv.first) + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    out.resize(key_value.size());
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (const auto& [key, value] : key_value) out[std::size_t(fill[std::size_t(key)]++)] = value;
}

// Adds an occurrence to those found so far, in the promised order. They are found by start, so
// only the few earlier ones that end later (overlapping it) move behind the new one.
inline void add_in_order(std::vector<TokenScanner::Occurrence>& found, const TokenScanner::Occurrence& occurrence) {
    found.push_back(occurrence);
    auto at = found.end() - 1;
    while (at != found.begin() && (at - 1)->end > occurrence.end) {
        *at = *(at - 1);
        --at;
    }
    *at = occurrence;
}

// The key of a pair of code points in the compact table, or 0xFFFFFFFF (the empty key) when the
// pair needs the list of wide pairs.
inline std::uint32_t narrow_pair_key(char32_t c, char32_t next) {
    return (c | next) < 0x10000 ? (std::uint32_t(c) << 16) | std::uint32_t(next) : 0xFFFFFFFF;
}

}  // namespace

inline TokenScanner::Stop TokenScanner::stop_at(int node) const {
    const Node& at = nodes_[std::size_t(node)];
    const std::uint32_t kids = at.kids();
    if (kids == MANY_KIDS)
        return {node, branches_[std::size_t(at.word)].word, (MANY_KIDS << STOP_KIDS_SHIFT) | std::uint32_t(at.word)};
    return {node, at.word, kids << STOP_KIDS_SHIFT};
}

[[gnu::always_inline]] inline int TokenScanner::child(Stop from, char32_t c) const {
    const std::uint32_t kids = from.kids_and_branch >> STOP_KIDS_SHIFT;
    if (kids == ONE_KID) return nodes_[std::size_t(from.node) + 1].in_char() == c ? from.node + 1 : -1;
    if (kids == NO_KIDS) return -1;
    const Branch& branch = branches_[from.kids_and_branch & BRANCH_MASK];
    const Edge* begin = edges_.data() + branch.first_edge;
    const Edge* end = edges_.data() + branch.end_edge;
    if (end - begin <= 8) {
        for (const Edge* e = begin; e != end; ++e)
            if (e->c == c) return e->node;
        return -1;
    }
    const Edge* it = std::lower_bound(begin, end, c, [](const Edge& e, char32_t value) { return e.c < value; });
    return it != end && it->c == c ? it->node : -1;
}

template <typename Each>
inline void TokenScanner::for_words(Stop stop, Each each) const {
    if (stop.word >= 0) {
        each(stop.word);
    } else if (stop.word <= SEVERAL_WORDS) {
        const auto several = std::size_t(SEVERAL_WORDS - stop.word);
        for (int w = several_start_[several]; w < several_start_[several + 1]; ++w) each(several_words_[std::size_t(w)]);
    }
}

TokenScanner::Stop TokenScanner::wide_pair_stop(char32_t c, char32_t next) const {
    const std::uint64_t wide = (std::uint64_t(c) << 32) | next;
    const auto it = std::lower_bound(wide_pair_nodes_.begin(), wide_pair_nodes_.end(), std::pair(wide, -1));
    return it != wide_pair_nodes_.end() && it->first == wide ? stop_at(it->second) : Stop{};
}

inline TokenScanner::Stop TokenScanner::pair_stop(char32_t c, char32_t next) const {
    const std::uint32_t key = narrow_pair_key(c, next);
    if (key == EMPTY_PAIR) [[unlikely]]
        return wide_pair_stop(c, next);
    const std::size_t mask = pair_nodes_.size() - 1;
    for (std::size_t slot = std::size_t((key * 0x9E3779B97F4A7C15u) >> pair_shift_);; slot = (slot + 1) & mask) {
        const PairSlot& entry = pair_nodes_[slot];
        if (entry.key == key) return entry.stop;
        if (entry.key == EMPTY_PAIR) return Stop{};
    }
}

inline std::size_t TokenScanner::single_bit(char32_t c) const {
    return std::size_t(((std::uint64_t(c) + 0x9E3779B97F4A7C15u) * 0xC2B2AE3D27D4EB4Fu) >> start_shift_);
}

inline std::uint64_t TokenScanner::pair_hash(char32_t c, char32_t next) {
    return ((std::uint64_t(c) << 32) | next) * 0x9E3779B97F4A7C15u;
}

inline std::uint64_t TokenScanner::start_mask(std::uint64_t pair_hash, std::uint32_t length, char32_t third) {
    // A two-code-point word takes a bit that the pair's hash gives, from bits well below those that
    // pick the table's word; a longer one a bit that the third code point picks.
    const std::uint64_t bit = length == 2 ? (pair_hash >> 20) & 63 : ((pair_hash + third) * 0xC2B2AE3D27D4EB4Fu) >> 58;
    return std::uint64_t(1) << bit;
}

inline bool TokenScanner::may_start(char32_t c, char32_t next, char32_t third) const {
    // Both bits of a position lie in the one word its first two code points pick, so that a
    // position costs one read of the table. A test for a length no word has could only pass by
    // collision, so it is skipped.
    const std::uint64_t hash = pair_hash(c, next);
    const std::uint64_t block = start_bits_[hash >> block_shift_];
    std::uint64_t may = block & start_mask(hash, 3, third);
    if (has_pair_words_) may |= block & start_mask(hash, 2, third);
    if (has_single_words_) {
        const std::size_t bit = single_bit(c);
        may |= (start_bits_[bit >> 6] >> (bit & 63)) & 1;
    }
    return may != 0;
}

TokenScanner::TokenScanner(const QStringList& tokens)
    : TokenScanner(std::vector<QStringView>(tokens.cbegin(), tokens.cend())) {}

TokenScanner::TokenScanner(const std::vector<QStringView>& tokens) : token_count_(int(tokens.size())) {
    // Every word as code points, then the words in code-point order (equal words in list order):
    // inserted in that order, the trie grows depth first and each node's children arrive sorted.
    std::vector<char32_t> points;
    std::vector<std::size_t> offset(std::size_t(token_count_) + 1, 0);
    for (int index = 0; index < token_count_; ++index) {
        const QStringView token = tokens[std::size_t(index)];
        for (qsizetype i = 0; i < token.size();) {
            const ::text::CodePoint c = ::text::code_point_at(token, i);
            points.push_back(c.value);
            i += c.units;
        }
        offset[std::size_t(index) + 1] = points.size();
    }
    const auto word = [&](int index) {
        return std::pair(points.begin() + std::ptrdiff_t(offset[std::size_t(index)]),
                         points.begin() + std::ptrdiff_t(offset[std::size_t(index) + 1]));
    };
    std::vector<int> order;
    for (int index = 0; index < token_count_; ++index)
        if (offset[std::size_t(index) + 1] > offset[std::size_t(index)]) order.push_back(index);
    const auto word_before = [&](int a, int b) {
        const auto [a_begin, a_end] = word(a);
        const auto [b_begin, b_end] = word(b);
        return std::lexicographical_compare(a_begin, a_end, b_begin, b_end);
    };
    // A caller with many words may hand them over sorted already.
    if (!std::is_sorted(order.begin(), order.end(), word_before)) std::stable_sort(order.begin(), order.end(), word_before);

    std::vector<std::pair<int, int>> edges;      // (parent, child) in the order the children were made
    std::vector<char32_t> edge_char{0};          // by child
    std::vector<std::pair<int, int>> word_ends;  // (node, word)
    std::vector<int> path{0};                    // the nodes of the previous word, by depth
    int previous = -1;
    for (const int index : order) {
        const auto [begin, end] = word(index);
        const std::size_t length = std::size_t(end - begin);
        std::size_t shared = 0;
        if (previous >= 0) {
            const auto [p_begin, p_end] = word(previous);
            const std::size_t p_length = std::size_t(p_end - p_begin);
            while (shared < length && shared < p_length && begin[std::ptrdiff_t(shared)] == p_begin[std::ptrdiff_t(shared)])
                ++shared;
        }
        path.resize(shared + 1);
        for (std::size_t d = shared; d < length; ++d) {
            const int node = int(edge_char.size());
            edges.emplace_back(path[d], node);
            edge_char.push_back(begin[std::ptrdiff_t(d)]);
            path.push_back(node);
        }
        word_ends.emplace_back(path[length], index);
        previous = index;
    }
    const std::size_t node_count = edge_char.size();
    if (edges.empty()) return;

    std::vector<int> child_start;
    std::vector<int> children;
    group_by_key(edges, node_count, child_start, children);
    std::vector<int> word_start;
    std::vector<int> word_list;
    group_by_key(word_ends, node_count, word_start, word_list);
    several_start_.push_back(0);
    nodes_.resize(node_count);
    for (std::size_t n = 0; n < node_count; ++n) {
        const int kids = child_start[n + 1] - child_start[n];
        const int words = word_start[n + 1] - word_start[n];
        int word = words == 0 ? NO_WORD : word_list[std::size_t(word_start[n])];
        if (words > 1) {
            word = SEVERAL_WORDS - int(several_start_.size() - 1);
            several_words_.insert(several_words_.end(), word_list.begin() + word_start[n], word_list.begin() + word_start[n + 1]);
            several_start_.push_back(int(several_words_.size()));
        }
        nodes_[n].in_char_and_kids =
            std::uint32_t(edge_char[n]) | ((kids == 0 ? NO_KIDS : kids == 1 ? ONE_KID : MANY_KIDS) << KIDS_SHIFT);
        nodes_[n].word = word;
        if (kids > 1) {
            // Only branching nodes keep their edges: a lone child is the next node.
            nodes_[n].word = int(branches_.size());
            branches_.push_back({int(edges_.size()), int(edges_.size()) + kids, word});
            for (int i = child_start[n]; i < child_start[n + 1]; ++i)
                edges_.push_back({edge_char[std::size_t(children[std::size_t(i)])], children[std::size_t(i)]});
        }
    }

    const int root_kids = child_start[1];
    // The nodes two deep.
    std::vector<std::pair<std::uint64_t, int>> pairs;
    for (int i = 0; i < root_kids; ++i) {
        const int first = children[std::size_t(i)];
        for (int j = child_start[std::size_t(first)]; j < child_start[std::size_t(first) + 1]; ++j) {
            const int second = children[std::size_t(j)];
            pairs.emplace_back((std::uint64_t(edge_char[std::size_t(first)]) << 32) | edge_char[std::size_t(second)], second);
        }
        if (stop_at(first).word != NO_WORD) has_single_words_ = true;
    }
    // Only a word of one code point starts a walk at the root itself.
    constexpr int DENSE_ROOT_CHILDREN = 256;
    if (has_single_words_ && root_kids > DENSE_ROOT_CHILDREN) {
        root_child_.assign(0x10000, -1);
        for (int i = 0; i < root_kids; ++i) {
            const int node = children[std::size_t(i)];
            if (edge_char[std::size_t(node)] < 0x10000) root_child_[edge_char[std::size_t(node)]] = node;
        }
    }
    // At most two thirds full: probes stay short and the table small.
    int pair_log = 4;
    while ((std::size_t(1) << pair_log) * 2 < 3 * pairs.size()) ++pair_log;
    pair_shift_ = 64 - pair_log;
    pair_nodes_.assign(std::size_t(1) << pair_log, PairSlot{});
    for (const auto& [wide, node] : pairs) {
        const std::uint32_t key = narrow_pair_key(char32_t(wide >> 32), char32_t(wide & 0xFFFFFFFF));
        if (key == EMPTY_PAIR) {
            wide_pair_nodes_.emplace_back(wide, node);
            continue;
        }
        std::size_t slot = std::size_t((key * 0x9E3779B97F4A7C15u) >> pair_shift_);
        while (pair_nodes_[slot].key != EMPTY_PAIR) slot = (slot + 1) & (pair_nodes_.size() - 1);
        pair_nodes_[slot] = {key, stop_at(node)};
    }
    std::sort(wide_pair_nodes_.begin(), wide_pair_nodes_.end());

    // The start filter, about sixteen bits for each word, so that few positions pass by collision.
    int size_log = 12;
    while (size_log < 23 && (std::size_t(1) << size_log) < 16 * order.size()) ++size_log;
    start_shift_ = 64 - size_log;
    block_shift_ = start_shift_ + 6;
    start_bits_.assign((std::size_t(1) << size_log) / 64, 0);
    for (const int index : order) {
        const auto [begin, end] = word(index);
        const auto length = end - begin;
        if (length == 1) {
            const std::size_t bit = single_bit(begin[0]);
            start_bits_[bit >> 6] |= std::uint64_t(1) << (bit & 63);
            continue;
        }
        if (length == 2) has_pair_words_ = true;
        const std::uint64_t hash = pair_hash(begin[0], begin[1]);
        start_bits_[hash >> block_shift_] |=
            start_mask(hash, std::uint32_t(std::min<std::ptrdiff_t>(length, 3)), length == 2 ? 0 : begin[2]);
    }
}

std::vector<TokenScanner::Occurrence> TokenScanner::occurrences(QStringView text) const {
    std::vector<Occurrence> found;
    occurrences(text, found);
    return found;
}

// Walks the trie from `here` at unit i, code point `point` of the text; each node passed where
// words end gives their occurrences. The first two steps are one read of the table of nodes two
// deep.
template <bool BASIC_PLANE, typename Hit>
[[gnu::always_inline]] inline void TokenScanner::walk(QStringView text, qsizetype i, ::text::CodePoint here,
                                                      ::text::CodePoint next, qsizetype point, Hit& hit) const {
    if (has_single_words_) {
        const int first = !root_child_.empty() && here.value < 0x10000 ? root_child_[here.value] : child(stop_at(0), here.value);
        if (first >= 0) {
            const Stop stop = stop_at(first);
            if (stop.word != NO_WORD) hit(stop, point, point + 1);
        }
    }
    Stop stop = next.value == NO_CODE_POINT ? Stop{} : pair_stop(here.value, next.value);
    qsizetype at = i + here.units + next.units;
    qsizetype depth = 2;
    while (stop.node >= 0) {
        if (stop.word != NO_WORD) hit(stop, point, point + depth);
        if (at >= text.size()) break;
        // In a text without surrogates, a unit is a code point.
        const ::text::CodePoint step = BASIC_PLANE ? ::text::CodePoint{text[at].unicode(), 1} : ::text::code_point_at(text, at);
        const int node = child(stop, step.value);
        if (node < 0) break;
        stop = stop_at(node);
        at += step.units;
        ++depth;
    }
}

template <typename Hit>
void TokenScanner::scan(QStringView text, Hit hit) const {
    if (nodes_.empty() || text.isEmpty()) return;
    const qsizetype size = text.size();
    const char16_t* units = text.utf16();
    // The code points at the unit `i` and the two after it (past the end: none, no units).
    const auto code_point_from = [&](qsizetype at) {
        return at < size ? ::text::code_point_at(text, at) : ::text::CodePoint{NO_CODE_POINT, 0};
    };
    // Where the text lies in the basic plane, a unit is a code point: the filter is first run over
    // a block of positions without a branch, noting those that pass, and the walks follow. Most
    // positions fail, and which ones pass is hard to foresee. Other texts are scanned code point
    // by code point.
    if (!has_single_words_ && !::text::has_surrogate(text)) {
        constexpr qsizetype BLOCK = 256;
        std::array<qsizetype, BLOCK> passed;
        const std::uint64_t* const bits = start_bits_.data();
        const int block_shift = block_shift_;
        const std::uint64_t pair_words = has_pair_words_ ? ~std::uint64_t(0) : 0;
        const auto unit_at = [&](qsizetype at) { return at < size ? char32_t(units[at]) : NO_CODE_POINT; };
        // may_start without a branch, from values kept in registers.
        const auto may = [&](char32_t c, char32_t next, char32_t third) {
            const std::uint64_t hash = pair_hash(c, next);
            const std::uint64_t mask = start_mask(hash, 3, third) | (start_mask(hash, 2, third) & pair_words);
            return (bits[hash >> block_shift] & mask) != 0;
        };
        for (qsizetype start = 0; start < size; start += BLOCK) {
            const qsizetype end = std::min(size, start + BLOCK);
            std::size_t count = 0;
            qsizetype i = start;
            for (const qsizetype inside = std::min(end, size - 2); i < inside; ++i) {
                passed[count] = i;
                count += may(units[i], units[i + 1], units[i + 2]);
            }
            for (; i < end; ++i) {
                passed[count] = i;
                count += may(units[i], unit_at(i + 1), unit_at(i + 2));
            }
            for (std::size_t k = 0; k < count; ++k) {
                const qsizetype at = passed[k];
                const char32_t next = unit_at(at + 1);
                walk<true>(text, at, {units[at], 1}, {next, next == NO_CODE_POINT ? 0 : 1}, at, hit);
            }
        }
        return;
    }

    ::text::CodePoint here = code_point_from(0);
    ::text::CodePoint next = code_point_from(here.units);
    qsizetype point = 0;  // code points before unit i
    for (qsizetype i = 0; i < size; ++point) {
        const qsizetype after = i + here.units;
        const ::text::CodePoint third = code_point_from(after + next.units);
        if (may_start(here.value, next.value, third.value)) walk<false>(text, i, here, next, point, hit);
        i = after;
        here = next;
        next = third;
    }
}

void TokenScanner::occurrences(QStringView text, std::vector<Occurrence>& found) const {
    found.clear();
    scan(text, [&](Stop stop, qsizetype start, qsizetype end) {
        for_words(stop, [&](int word) { add_in_order(found, {word, start, end}); });
    });
}

void TokenScanner::occurring_words(QStringView text, std::vector<int>& found) const {
    found.clear();
    scan(text, [&](Stop stop, qsizetype, qsizetype) { for_words(stop, [&](int word) { found.push_back(word); }); });
}

void TokenScanner::mark_present(QStringView text, std::vector<bool>& present) const {
    if (present.size() < std::size_t(token_count_)) present.resize(std::size_t(token_count_), false);
    scan(text, [&](Stop stop, qsizetype, qsizetype) {
        for_words(stop, [&](int word) { present[std::size_t(word)] = true; });
    });
}
