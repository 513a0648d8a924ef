#include "app/common/token_scanner.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace {

// Calls visit(code point) for each code point of the text; a lone surrogate is passed as itself.
template <typename Visit>
void for_each_code_point(QStringView text, Visit visit) {
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar unit = text[i];
        if (unit.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) {
            visit(QChar::surrogateToUcs4(unit, text[i + 1]));
            ++i;
        } else {
            visit(char32_t(unit.unicode()));
        }
    }
}

std::uint64_t edge_key(int node, char32_t c) { return (std::uint64_t(node) << 32) | c; }

}  // namespace

TokenScanner::TokenScanner(const QStringList& tokens) : nodes_(1), token_count_(int(tokens.size())) {
    // The trie, with its edges in a hash table while it grows.
    std::unordered_map<std::uint64_t, int> edges;  // (node << 32 | code point) -> child
    for (int index = 0; index < token_count_; ++index) {
        if (tokens[index].isEmpty()) continue;
        int node = 0;
        for_each_code_point(tokens[index], [&](char32_t c) {
            const auto [it, added] = edges.try_emplace(edge_key(node, c), int(nodes_.size()));
            if (added) {
                Node next;
                next.depth = nodes_[node].depth + 1;
                nodes_.push_back(std::move(next));
            }
            node = it->second;
        });
        nodes_[node].words.push_back(index);
    }

    // Then the edges in sorted blocks per node, which the scan reads.
    child_start_.assign(nodes_.size() + 1, 0);
    for (const auto& edge : edges) ++child_start_[std::size_t(edge.first >> 32) + 1];
    for (std::size_t n = 1; n < child_start_.size(); ++n) child_start_[n] += child_start_[n - 1];
    child_char_.resize(edges.size());
    child_node_.resize(edges.size());
    std::vector<int> fill(child_start_.begin(), child_start_.end() - 1);
    std::vector<std::pair<char32_t, int>> block;
    for (const auto& [key, child_node] : edges) {
        const int at = fill[std::size_t(key >> 32)]++;
        child_char_[std::size_t(at)] = char32_t(key & 0xFFFFFFFFu);
        child_node_[std::size_t(at)] = child_node;
    }
    edges = {};
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
        const int begin = child_start_[n];
        const int end = child_start_[n + 1];
        if (end - begin < 2) continue;
        block.clear();
        for (int i = begin; i < end; ++i) block.emplace_back(child_char_[std::size_t(i)], child_node_[std::size_t(i)]);
        std::sort(block.begin(), block.end());
        for (int i = begin; i < end; ++i) {
            child_char_[std::size_t(i)] = block[std::size_t(i - begin)].first;
            child_node_[std::size_t(i)] = block[std::size_t(i - begin)].second;
        }
    }
    constexpr int DENSE_ROOT_CHILDREN = 64;
    if (child_start_[1] > DENSE_ROOT_CHILDREN) {
        root_child_.assign(0x10000, -1);
        for (int i = 0; i < child_start_[1]; ++i)
            if (child_char_[std::size_t(i)] < 0x10000) root_child_[child_char_[std::size_t(i)]] = child_node_[std::size_t(i)];
    }

    // Fail links breadth first: a node's fail is the longest proper suffix of its path that is also
    // a path of the trie.
    std::deque<int> queue;
    for (int i = child_start_[0]; i < child_start_[1]; ++i) queue.push_back(child_node_[std::size_t(i)]);
    while (!queue.empty()) {
        const int node = queue.front();
        queue.pop_front();
        for (int i = child_start_[std::size_t(node)]; i < child_start_[std::size_t(node) + 1]; ++i) {
            const char32_t c = child_char_[std::size_t(i)];
            const int child_node = child_node_[std::size_t(i)];
            int fail = nodes_[node].fail;
            int target = child(fail, c);
            while (target < 0 && fail != 0) {
                fail = nodes_[fail].fail;
                target = child(fail, c);
            }
            nodes_[child_node].fail = (target >= 0 && target != child_node) ? target : 0;
            const Node& fail_node = nodes_[nodes_[child_node].fail];
            nodes_[child_node].output_link = fail_node.words.empty() ? fail_node.output_link
                                                                      : nodes_[child_node].fail;
            queue.push_back(child_node);
        }
    }
}

int TokenScanner::child(int node, char32_t c) const {
    if (node == 0 && !root_child_.empty() && c < 0x10000) return root_child_[c];
    const auto begin = child_char_.begin() + child_start_[std::size_t(node)];
    const auto end = child_char_.begin() + child_start_[std::size_t(node) + 1];
    const auto it = end - begin <= 8 ? std::find(begin, end, c) : std::lower_bound(begin, end, c);
    return it != end && *it == c ? child_node_[std::size_t(it - child_char_.begin())] : -1;
}

std::vector<TokenScanner::Occurrence> TokenScanner::occurrences(QStringView text) const {
    std::vector<Occurrence> found;
    occurrences(text, found);
    return found;
}

template <typename Hit>
void TokenScanner::scan(QStringView text, Hit hit) const {
    if (child_char_.empty()) return;
    int node = 0;
    qsizetype position = 0;  // code points read so far
    for_each_code_point(text, [&](char32_t c) {
        ++position;
        int next = child(node, c);
        while (next < 0 && node != 0) {
            node = nodes_[node].fail;
            next = child(node, c);
        }
        node = next < 0 ? 0 : next;
        for (int at = nodes_[node].words.empty() ? nodes_[node].output_link : node; at >= 0;
             at = nodes_[at].output_link)
            hit(nodes_[at], position);
    });
}

void TokenScanner::occurrences(QStringView text, std::vector<Occurrence>& found) const {
    found.clear();
    scan(text, [&](const Node& node, qsizetype position) {
        for (const int word : node.words) found.push_back({word, position - node.depth, position});
    });
}

void TokenScanner::mark_present(QStringView text, std::vector<bool>& present) const {
    if (present.size() < std::size_t(token_count_)) present.resize(std::size_t(token_count_), false);
    scan(text, [&](const Node& node, qsizetype) {
        for (const int word : node.words) present[std::size_t(word)] = true;
    });
}
