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

bool is_token_separator(char16_t c) {
    // One bit per unit of the basic plane, built once: long planned texts are cut a character at
    // a time. Separators are all in the basic plane, and so is every white space character.
    static const std::vector<bool> SEPARATOR = [] {
        std::vector<bool> table(0x10000, false);
        for (const QChar c : QStringLiteral("，。！？、；：,.!?;:（）()【】[]「」『』/\\|")) table[c.unicode()] = true;
        for (char32_t c = 0; c < 0x10000; ++c)
            if (text::is_space(c)) table[c] = true;
        return table;
    }();
    return SEPARATOR[c];
}

}  // namespace

void tracker_token_parts(const QString& text, std::vector<QStringView>& parts) {
    const char16_t* units = QStringView(text).utf16();
    const qsizetype size = text.size();
    qsizetype start = 0;
    bool surrogates = false;  // in the part so far: only then does its length need counting
    const auto keep = [&](qsizetype end) {
        const QStringView part(units + start, end - start);
        const qsizetype length = surrogates ? text::length(part) : part.size();
        if (length >= 2 && length <= 20) parts.push_back(part);
    };
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = units[i];
        // Ideographs, most of a planned text, are neither separators nor surrogates.
        if (u >= 0x3400 && u < 0xD800) continue;
        if (u >= 0xD800 && u < 0xE000) {
            surrogates = true;  // a surrogate is never a separator
            continue;
        }
        if (!is_token_separator(u)) continue;
        keep(i);
        start = i + 1;
        surrogates = false;
    }
    keep(size);
}

QStringList tracker_tokens(const QStringList& texts, const QStringList& generic_words) {
    QStringList tokens;
    // Planned texts repeat their words a great deal; a repeat is recognised from a view of the
    // text, so only a new token is copied.
    std::unordered_set<std::u16string_view> seen;
    std::vector<QStringView> parts;
    for (const QString& source : texts) {
        parts.clear();
        tracker_token_parts(source, parts);
        for (const QStringView part : parts) {
            if (!seen.emplace(part.utf16(), std::size_t(part.size())).second) continue;
            if (generic_words.contains(part)) continue;
            tokens.append(part.toString());
        }
    }
    return tokens;
}

bool is_non_blank(const QString& text) { return !text::trimmed_view(text).isEmpty(); }
