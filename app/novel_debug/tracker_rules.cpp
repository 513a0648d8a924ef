#include "app/novel_debug/tracker_rules.h"

#include "app/common/text.h"
#include "app/novel_debug/diagnostic_text.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

TrackerChapterIndex::TrackerChapterIndex(const NovelDocument& document) : document_(document) {
    for (int i = 0; i < document.chapters.size(); ++i) {
        if (!by_id_.contains(document.chapters[i].chapter_id)) by_id_.insert(document.chapters[i].chapter_id, i + 1);
        if (!by_title_.contains(document.chapters[i].title)) by_title_.insert(document.chapters[i].title, i + 1);
    }
}

std::optional<TrackerChapter> resolve_tracker_chapter_reference(const TrackerChapterIndex& chapters,
                                                                const QString& reference) {
    const QString wanted = text::trimmed(reference);
    if (wanted.isEmpty()) return std::nullopt;
    const QList<Chapter>& list = chapters.document().chapters;
    const auto at = [&](int position) { return TrackerChapter{position, &list[position - 1]}; };

    const int by_id = chapters.first_by_id(wanted);
    const int by_title = chapters.first_by_title(wanted);
    if (by_id > 0 || by_title > 0) return at(by_id > 0 && by_title > 0 ? std::min(by_id, by_title) : std::max(by_id, by_title));

    if (const auto number = WholeNumber::first_digit_run(wanted);
        number && *number >= 1 && *number <= chapters.chapter_count())
        return at(int(*number->to_int64()));

    for (int i = 0; i < list.size(); ++i) {
        const QString& title = list[i].title;
        if (title.contains(wanted) || wanted.contains(title)) return at(i + 1);
    }
    return std::nullopt;
}

namespace {

bool is_token_separator(char32_t c) {
    // Sorted once, so that cutting long planned texts costs a binary search per character.
    static const std::vector<char16_t> SEPARATORS = [] {
        const QString list = QStringLiteral("，。！？、；：,.!?;:（）()【】[]「」『』/\\|");
        std::vector<char16_t> sorted(list.utf16(), list.utf16() + list.size());
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }();
    return text::is_space(c) || (c <= 0xFFFF && std::binary_search(SEPARATORS.begin(), SEPARATORS.end(), char16_t(c)));
}

}  // namespace

QStringList tracker_tokens(const QStringList& texts, const QStringList& generic_words) {
    QStringList tokens;
    // Planned texts repeat their words a great deal; a repeat is recognised from a view of the
    // text, so only a new token is copied.
    std::unordered_set<std::u16string_view> seen;
    const auto keep = [&](QStringView part) {
        const qsizetype length = text::length(part);
        if (length < 2 || length > 20) return;
        if (!seen.emplace(part.utf16(), std::size_t(part.size())).second) return;
        if (generic_words.contains(part)) return;
        tokens.append(part.toString());
    };
    for (const QString& source : texts) {
        qsizetype start = 0;
        for (qsizetype i = 0; i < source.size(); ++i) {
            // Separators are all in the basic plane; a surrogate is never one.
            if (!is_token_separator(source[i].unicode())) continue;
            keep(QStringView(source).sliced(start, i - start));
            start = i + 1;
        }
        keep(QStringView(source).sliced(start));
    }
    return tokens;
}

bool is_non_blank(const QString& text) { return !text::trimmed_view(text).isEmpty(); }
