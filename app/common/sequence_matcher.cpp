/*
 * Builds, at construction, a sorted index from each element of the second sequence to its
 * ascending positions, leaving out frequent elements when that sequence is long. longest_match
 * scans a range of the first sequence against that index with two reusable run-length rows.
 * matching_blocks applies it to a stack of still unmatched ranges, then sorts and merges what it
 * found. ratio and the static bounds all divide through share_of, so they compare exactly. Each
 * longest_match call leaves both scratch rows all zero, which the next call relies on.
 */
#include "app/common/sequence_matcher.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

// Second sequences this long or longer leave their popular elements out of the match search.
constexpr std::size_t POPULAR_MIN_LENGTH = 200;

// A zero total means two empty sequences, which count as identical; otherwise, for example, 3
// matched of a total length 8 gives 6 / 8 = 0.75.
double share_of(int matched, std::size_t total_length) {
    if (total_length == 0) return 1.0;
    return 2.0 * matched / double(total_length);
}

}  // namespace

// A high surrogate directly followed by a low one becomes one code point; every other unit, a lone
// surrogate included, is kept as its own value. The UTF-16 size reserved is an upper bound, since
// each pair shrinks to one element.
std::u32string SequenceMatcher::code_points(QStringView text) {
    std::u32string out;
    out.reserve(std::size_t(text.size()));
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar unit = text[i];
        if (unit.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) {
            out.push_back(QChar::surrogateToUcs4(unit, text[i + 1]));
            ++i;
        } else {
            out.push_back(char32_t(unit.unicode()));
        }
    }
    return out;
}

SequenceMatcher::SequenceMatcher(QStringView a, QStringView b) : SequenceMatcher(code_points(a), code_points(b)) {}

SequenceMatcher::SequenceMatcher(std::u32string a, std::u32string b) : a_(std::move(a)), b_(std::move(b)) {
    // Positions of each element of b, ascending, grouped by element and the groups sorted by it.
    std::vector<std::pair<char32_t, int>> sorted;
    sorted.reserve(b_.size());
    for (std::size_t j = 0; j < b_.size(); ++j) sorted.emplace_back(b_[j], int(j));
    // Sorting the pairs orders them by element, then by position, so each group's positions come
    // out ascending and the groups come out ordered by element, as the binary search in
    // positions_of needs.
    std::sort(sorted.begin(), sorted.end());
    const bool drop_popular = b_.size() >= POPULAR_MIN_LENGTH;
    // For a second sequence of 200 elements this is 3, so an element occurring 4 or more times is
    // dropped; for 1000 elements it is 11.
    const std::size_t popular_above = b_.size() / 100 + 1;
    for (std::size_t start = 0; start < sorted.size();) {
        std::size_t end = start;
        while (end < sorted.size() && sorted[end].first == sorted[start].first) ++end;
        if (!drop_popular || end - start <= popular_above) {
            std::vector<int> positions;
            positions.reserve(end - start);
            for (std::size_t k = start; k < end; ++k) positions.push_back(sorted[k].second);
            b_positions_.emplace_back(sorted[start].first, std::move(positions));
        }
        start = end;
    }
    // The rows are one longer than b because run_current_ is written at j + 1 and run_previous_
    // read at j; entry 0 is never written and stays 0, meaning no run ends before b[0].
    run_previous_.assign(b_.size() + 1, 0);
    run_current_.assign(b_.size() + 1, 0);
}

// A binary search over the element groups; nullptr when the element is absent from b or was
// dropped as popular.
const std::vector<int>* SequenceMatcher::positions_of(char32_t element) const {
    const auto it = std::lower_bound(b_positions_.begin(), b_positions_.end(), element,
                                     [](const auto& entry, char32_t value) { return entry.first < value; });
    if (it == b_positions_.end() || it->first != element) return nullptr;
    return &it->second;
}

// Row i holds, for each j where a[i] equals b[j], the length of the common run ending there. Only
// such pairs are visited, so a row costs its matches rather than the length of b. The strict
// comparison keeps the first best found: the run ending earliest in a, then earliest in b.
SequenceMatcher::Block SequenceMatcher::longest_match(int a_low, int a_high, int b_low, int b_high) const {
    int best_a = a_low;
    int best_b = b_low;
    int best_size = 0;
    // run_previous_[j + 1]: the length of the common run ending at a[i - 1] and b[j]. Only the
    // entries written in the previous row are non-zero; they are cleared before the rows swap.
    std::vector<int> written_previous;
    std::vector<int> written_current;
    for (int i = a_low; i < a_high; ++i) {
        const std::vector<int>* positions = positions_of(a_[std::size_t(i)]);
        if (positions != nullptr) {
            // Only positions inside [b_low, b_high) are visited, and none below b_low is ever
            // written, so no run can reach across the range's left edge.
            for (auto it = std::lower_bound(positions->begin(), positions->end(), b_low);
                 it != positions->end() && *it < b_high; ++it) {
                const int j = *it;
                const int run = run_previous_[std::size_t(j)] + 1;
                run_current_[std::size_t(j) + 1] = run;
                written_current.push_back(j + 1);
                if (run > best_size) {
                    best_a = i - run + 1;
                    best_b = j - run + 1;
                    best_size = run;
                }
            }
        }
        // Clearing just the entries written two rows back zeroes the row that becomes run_current_
        // after the swap, without a pass over all of b.
        for (const int index : written_previous) run_previous_[std::size_t(index)] = 0;
        written_previous.clear();
        std::swap(run_previous_, run_current_);
        std::swap(written_previous, written_current);
    }
    // After the last swap run_previous_ holds the final row; clearing it leaves both rows zero for
    // the next call.
    for (const int index : written_previous) run_previous_[std::size_t(index)] = 0;

    // Popular elements never start or continue a run above; a found block still takes in the
    // equal elements on either side of it, whatever they are.
    while (best_a > a_low && best_b > b_low && a_[std::size_t(best_a - 1)] == b_[std::size_t(best_b - 1)]) {
        --best_a;
        --best_b;
        ++best_size;
    }
    while (best_a + best_size < a_high && best_b + best_size < b_high &&
           a_[std::size_t(best_a + best_size)] == b_[std::size_t(best_b + best_size)])
        ++best_size;
    return {best_a, best_b, best_size};
}

std::vector<SequenceMatcher::Block> SequenceMatcher::matching_blocks() const {
    struct Range {
        int a_low, a_high, b_low, b_high;
    };
    // An explicit stack replaces recursion; the order of discovery does not matter because the
    // blocks are sorted afterwards.
    std::vector<Range> pending{{0, int(a_.size()), 0, int(b_.size())}};
    std::vector<Block> found;
    while (!pending.empty()) {
        const Range range = pending.back();
        pending.pop_back();
        const Block block = longest_match(range.a_low, range.a_high, range.b_low, range.b_high);
        if (block.size == 0) continue;
        found.push_back(block);
        // The left part is searched only when it has elements on both sides; otherwise nothing in
        // it can match.
        if (range.a_low < block.a && range.b_low < block.b) pending.push_back({range.a_low, block.a, range.b_low, block.b});
        if (block.a + block.size < range.a_high && block.b + block.size < range.b_high)
            pending.push_back({block.a + block.size, range.a_high, block.b + block.size, range.b_high});
    }
    std::sort(found.begin(), found.end(), [](const Block& x, const Block& y) {
        return std::tie(x.a, x.b, x.size) < std::tie(y.a, y.b, y.size);
    });

    // Blocks that touch in both sequences are joined, e.g. {0, 0, 2} and {2, 2, 3} become {0, 0,
    // 5}.
    std::vector<Block> merged;
    for (const Block& block : found) {
        if (!merged.empty() && merged.back().a + merged.back().size == block.a &&
            merged.back().b + merged.back().size == block.b)
            merged.back().size += block.size;
        else
            merged.push_back(block);
    }
    merged.push_back({int(a_.size()), int(b_.size()), 0});
    return merged;
}

// The closing empty block adds nothing to the sum.
int SequenceMatcher::matched_total() const {
    int total = 0;
    for (const Block& block : matching_blocks()) total += block.size;
    return total;
}

double SequenceMatcher::ratio() const { return share_of(matched_total(), a_.size() + b_.size()); }

double SequenceMatcher::quick_ratio(std::u32string_view a, std::u32string_view b) {
    std::u32string sorted_a(a);
    std::u32string sorted_b(b);
    std::sort(sorted_a.begin(), sorted_a.end());
    std::sort(sorted_b.begin(), sorted_b.end());
    return quick_ratio_of_sorted(sorted_a, sorted_b);
}

// A merge walk over both sorted sequences counts the elements they share with repeats. For "aab"
// and "abb", one a and one b are shared, giving 2 * 2 / 6.
double SequenceMatcher::quick_ratio_of_sorted(std::u32string_view sorted_a, std::u32string_view sorted_b) {
    int shared = 0;
    for (std::size_t i = 0, j = 0; i < sorted_a.size() && j < sorted_b.size();) {
        if (sorted_a[i] < sorted_b[j]) {
            ++i;
        } else if (sorted_b[j] < sorted_a[i]) {
            ++j;
        } else {
            ++shared;
            ++i;
            ++j;
        }
    }
    return share_of(shared, sorted_a.size() + sorted_b.size());
}

// For lengths 3 and 5 this is 2 * 3 / 8 = 0.75, since no more elements than the shorter sequence
// holds can match.
double SequenceMatcher::length_bound(std::size_t length_a, std::size_t length_b) {
    return share_of(int(std::min(length_a, length_b)), length_a + length_b);
}

double similarity_ratio(QStringView a, QStringView b) { return SequenceMatcher(a, b).ratio(); }
