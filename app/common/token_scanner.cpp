#include "app/common/token_scanner.h"

#include <deque>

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
    for (int index = 0; index < token_count_; ++index) {
        if (tokens[index].isEmpty()) continue;
        int node = 0;
        for_each_code_point(tokens[index], [&](char32_t c) {
            if (c <= 0xFFFF) alphabet_[c >> 6] |= std::uint64_t(1) << (c & 63);
            const auto [it, added] = edges_.try_emplace(edge_key(node, c), int(nodes_.size()));
            if (added) {
                if (node == 0 && c <= 0xFFFF) root_children_[c] = int(nodes_.size());
                Node next;
                next.depth = nodes_[node].depth + 1;
                nodes_.push_back(std::move(next));
            }
            node = it->second;
        });
        nodes_[node].words.push_back(index);
    }

    // Fail links breadth first: a node's fail is the longest proper suffix of its path that is also
    // a path of the trie. Children are found through the edge table, so gather them per node first.
    std::vector<std::vector<std::pair<char32_t, int>>> children(nodes_.size());
    for (const auto& [key, child_node] : edges_)
        children[std::size_t(key >> 32)].emplace_back(char32_t(key & 0xFFFFFFFFu), child_node);
    std::deque<int> queue;
    for (const auto& [c, child_node] : children[0]) queue.push_back(child_node);
    while (!queue.empty()) {
        const int node = queue.front();
        queue.pop_front();
        for (const auto& [c, child_node] : children[std::size_t(node)]) {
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
    if (node == 0 && c <= 0xFFFF) return root_children_[c];
    const auto it = edges_.find(edge_key(node, c));
    return it == edges_.end() ? -1 : it->second;
}

std::vector<TokenScanner::Occurrence> TokenScanner::occurrences(QStringView text) const {
    std::vector<Occurrence> found;
    if (edges_.empty()) return found;
    int node = 0;
    qsizetype position = 0;  // code points read so far
    for_each_code_point(text, [&](char32_t c) {
        ++position;
        if (!in_alphabet(c)) {
            node = 0;  // the root holds no word, so nothing ends here
            return;
        }
        int next = child(node, c);
        while (next < 0 && node != 0) {
            node = nodes_[node].fail;
            next = child(node, c);
        }
        node = next < 0 ? 0 : next;
        for (int hit = nodes_[node].words.empty() ? nodes_[node].output_link : node; hit >= 0;
             hit = nodes_[hit].output_link) {
            for (const int word : nodes_[hit].words)
                found.push_back({word, position - nodes_[hit].depth, position});
        }
    });
    return found;
}
