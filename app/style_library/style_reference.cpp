/*
 * Builds, cleans, stores and searches article database entries. The constructor turns an Init into
 * a checked entry, and from_dict first reads a loosely shaped stored object into an Init and then
 * hands it to that same constructor, so edited and stored entries pass one set of rules.
 * write_json emits the members in one fixed order to either writer type, and to_dict builds its
 * tree through it. matches searches the texts that search_texts collects.
 */
#include "app/style_library/style_reference.h"

#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/store_json_writer.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

#include <QSet>

namespace {

// A linear scan of the ordered pairs; it tells whether a source type or guidance mode is one of
// the known keys.
bool has_key(const StyleLabelTable& table, const QString& key) {
    for (const auto& [table_key, label] : table)
        if (table_key == key) return true;
    return false;
}

// Each item is trimmed and cut to MAX_LIST_ITEM before the repeat check, so values that differ
// only in surrounding spaces or past character 80 count as one. The limit applies after repeats
// are dropped: for example, 35 tags with 6 repeats pass as 29.
QStringList cleaned_reference_list(const QStringList& values, int limit) {
    QStringList result;
    QSet<QString> seen;
    for (const QString& value : values) {
        const QString item = text::left(text::trimmed(value), StyleReference::MAX_LIST_ITEM);
        if (item.isEmpty() || seen.contains(item)) continue;
        seen.insert(item);
        result.append(item);
    }
    if (result.size() > limit)
        throw ValueError(QStringLiteral("分類或標籤最多只能保存 %1 項。").arg(limit));
    return result;
}

// Walks the label table rather than the input, so the result follows CRAFT_ANALYSIS_LABELS order
// and unknown keys are dropped. For a key given twice only its first card counts, because of the
// break, even when that card is blank and so dropped.
CraftCards cleaned_craft_cards(const CraftCards& cards) {
    CraftCards result;
    for (const auto& [key, label] : CRAFT_ANALYSIS_LABELS) {
        for (const auto& [card_key, card_text] : cards) {
            if (card_key != key) continue;
            const QString clean = text::left(text::trimmed(card_text), StyleReference::MAX_CRAFT_CARD);
            if (!clean.isEmpty()) result.append({key, clean});
            break;
        }
    }
    return result;
}

// Categories or tags as stored: one text is split into items, a list gives one item per element
// (nested lists and objects give nothing), a lone number or true is one item; anything else none.
QStringList stored_list(const ordered_json& data, const char* key) {
    const auto it = data.find(key);
    if (it == data.end()) return {};
    // A single text such as "懸疑、靈異" gives two items; pieces are not trimmed here, and blank ones
    // are left for the constructor's list cleaning to drop.
    if (it->is_string()) return StyleReference::split_list_text(to_q(it->get_ref<const std::string&>()));
    QStringList items;
    if (it->is_array()) {
        for (const ordered_json& item : *it)
            if (!item.is_structured()) items.append(json_truthy_text(item));
    } else if (!it->is_structured()) {
        items.append(json_truthy_text(*it));
    }
    return items;
}

// Copies every member of an object-valued craft_analysis with its key, unknown keys included; the
// constructor later keeps only the known keys, in table order.
CraftCards stored_craft_cards(const ordered_json& data) {
    const auto it = data.find("craft_analysis");
    CraftCards cards;
    if (it == data.end() || !it->is_object()) return cards;
    for (auto card = it->begin(); card != it->end(); ++card)
        cards.append({to_q(card.key()), json_truthy_text(card.value())});
    return cards;
}

// Throws instead of cutting. The message names the JSON key, for example "genre 超過 200 字限制。".
void check_length(const QString& value, const char* key, int limit) {
    if (text::length(value) > limit)
        throw ValueError(QLatin1String(key) + QStringLiteral(" 超過 %1 字限制。").arg(limit));
}

}  // namespace

QString style_label(const StyleLabelTable& table, const QString& key, const QString& fallback) {
    for (const auto& [table_key, label] : table)
        if (table_key == key) return label;
    return fallback;
}

StyleReference::StyleReference(Init init) : StyleReferenceFields(std::move(init)) {
    // Trimming comes first so that the blank checks and length limits see the trimmed text; an
    // author of only spaces is blank.
    for (QString* field : {&author, &book_title, &genre, &style_traits, &excerpt, &source, &notes, &article_text,
                           &source_key})
        *field = text::trimmed(*field);
    if (author.isEmpty()) throw ValueError(QStringLiteral("作者名稱不可空白。"));
    if (book_title.isEmpty()) throw ValueError(QStringLiteral("書名不可空白。"));
    // Unknown values are replaced silently, not rejected.
    if (!has_key(SOURCE_TYPE_LABELS, source_type)) source_type = EXTERNAL_AUTHOR;
    if (!has_key(GUIDANCE_MODE_LABELS, guidance_mode)) guidance_mode = ANALYSIS_ONLY;
    style_categories = cleaned_reference_list(style_categories, MAX_CATEGORIES);
    tags = cleaned_reference_list(tags, MAX_TAGS);
    craft_analysis = cleaned_craft_cards(craft_analysis);
    // The checks run in this fixed order, so when several texts are too long the error names the
    // first one here. The permission check comes after them, so an overlong excerpt reports its
    // length first.
    check_length(author, "author", MAX_AUTHOR);
    check_length(book_title, "book_title", MAX_BOOK_TITLE);
    check_length(genre, "genre", MAX_GENRE);
    check_length(style_traits, "style_traits", MAX_STYLE_TRAITS);
    check_length(excerpt, "excerpt", MAX_EXCERPT);
    check_length(source, "source", MAX_SOURCE);
    check_length(notes, "notes", MAX_NOTES);
    check_length(article_text, "article_text", MAX_ARTICLE_TEXT);
    check_length(source_key, "source_key", MAX_SOURCE_KEY);
    if ((!excerpt.isEmpty() || !article_text.isEmpty()) && !permission_confirmed)
        throw ValueError(QStringLiteral("保存文章或節錄前，必須確認你有權使用該內容。"));
    // Ids and times are filled only when empty, so values from from_dict or the dialog are kept.
    // When both times are missing they share one reading of the clock.
    if (reference_id.isEmpty()) reference_id = new_id();
    if (created_at.isEmpty() || updated_at.isEmpty()) {
        const QString now = utc_now_iso();
        if (created_at.isEmpty()) created_at = now;
        if (updated_at.isEmpty()) updated_at = now;
    }
}

// Scans up to and including text.size() so that the last piece is emitted. Pieces are kept
// untrimmed and empty: "a,,b" gives "a", "" and "b", and an empty text gives one empty item.
QStringList StyleReference::split_list_text(const QString& text) {
    QStringList items;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u',' && text[i] != u'，' && text[i] != u'、') continue;
        items.append(text.mid(start, i - start));
        start = i + 1;
    }
    return items;
}

void StyleReference::touch() { updated_at = utc_now_iso(); }

// This member order is the file order, so changing it changes both the stored text and to_dict
// alike.
template <typename Out>
void StyleReference::write_json(Out& out) const {
    out.begin_object();
    const auto text = [&out](const char* key, const QString& value) {
        out.key(key);
        out.value(value);
    };
    text("reference_id", reference_id);
    text("author", author);
    text("book_title", book_title);
    text("genre", genre);
    text("style_traits", style_traits);
    text("excerpt", excerpt);
    text("source", source);
    text("notes", notes);
    text("source_type", source_type);
    out.key("style_categories");
    out.value(style_categories);
    out.key("tags");
    out.value(tags);
    text("article_text", article_text);
    text("source_key", source_key);
    out.key("craft_analysis");
    out.begin_object();
    // Craft keys become JSON keys through Latin-1; the table keys are plain ASCII.
    for (const auto& [key, card] : craft_analysis) text(key.toLatin1().constData(), card);
    out.end_object();
    text("guidance_mode", guidance_mode);
    out.key("enabled");
    out.value(enabled);
    out.key("permission_confirmed");
    out.value(permission_confirmed);
    text("created_at", created_at);
    text("updated_at", updated_at);
    out.end_object();
}

// Explicit instantiations for the two writer types, because the template body lives only in this
// file; any other Out type would not link.
template void StyleReference::write_json(StoreJsonWriter&) const;
template void StyleReference::write_json(JsonTreeBuilder&) const;

// Going through write_json keeps the tree and the stored text identical in members and order.
ordered_json StyleReference::to_dict() const {
    JsonTreeBuilder out;
    write_json(out);
    return out.take();
}

StyleReference StyleReference::from_dict(const ordered_json& data, const QString& missing_id) {
    if (!data.is_object()) throw ValueError(QStringLiteral("小說文章資料格式不正確。"));
    Init init;
    init.author = json_text_or_empty(data, "author");
    init.book_title = json_text_or_empty(data, "book_title");
    init.genre = json_text_or_empty(data, "genre");
    init.style_traits = json_text_or_empty(data, "style_traits");
    init.excerpt = json_text_or_empty(data, "excerpt");
    init.source = json_text_or_empty(data, "source");
    init.notes = json_text_or_empty(data, "notes");
    // The source type is resolved before construction, because the constructor would reset a blank
    // value to external_author and lose what the own-work marker tells.
    init.source_type = stored_source_type(json_text_or_empty(data, "source_type"), init.source);
    init.style_categories = stored_list(data, "style_categories");
    init.tags = stored_list(data, "tags");
    init.article_text = json_text_or_empty(data, "article_text");
    init.source_key = json_text_or_empty(data, "source_key");
    init.craft_analysis = stored_craft_cards(data);
    init.guidance_mode = json_text_or_empty(data, "guidance_mode");
    // Only a JSON boolean counts, so a string "true" or the number 1 reads as false.
    const auto literal_true = [&data](const char* key) {
        const auto it = data.find(key);
        return it != data.end() && it->is_boolean() && it->get<bool>();
    };
    init.enabled = literal_true("enabled");
    init.permission_confirmed = literal_true("permission_confirmed");
    init.reference_id = json_text_or_empty(data, "reference_id");
    // An id that is still empty after this is given a new one by the constructor.
    if (init.reference_id.isEmpty()) init.reference_id = missing_id;
    init.created_at = json_text_or_empty(data, "created_at");
    init.updated_at = json_text_or_empty(data, "updated_at");
    return StyleReference(std::move(init));
}

QString StyleReference::stored_source_type(const QString& stored, const QString& source) {
    const QString clean = text::trimmed(stored);
    if (!clean.isEmpty()) return clean;
    return source.startsWith(OWN_WORK_SOURCE_MARKER) ? OWN_WORK : EXTERNAL_AUTHOR;
}

// Categories, tags and cards are each joined by spaces, so a keyword that spans two items, such as
// "懸疑 靈異", can also match.
QStringList StyleReference::search_texts() const {
    QStringList craft_texts;
    for (const auto& [key, card] : craft_analysis) craft_texts.append(card);
    return {author,  book_title, genre,        style_traits, notes,      source_type_label(), style_categories.join(u' '),
            tags.join(u' '), source, article_text, source_key, craft_texts.join(u' ')};
}

// An empty needle returns true before any field is read; otherwise the first field that contains
// it ends the search.
bool StyleReference::matches(const QString& keyword) const {
    const QString needle = text::case_fold(text::trimmed(keyword));
    if (needle.isEmpty()) return true;
    for (const QString& field : search_texts())
        if (text::case_fold(field).contains(needle)) return true;
    return false;
}

QString StyleReference::source_type_label() const {
    return style_label(SOURCE_TYPE_LABELS, source_type, QStringLiteral("其他作者作品"));
}

QString StyleReference::guidance_mode_label() const {
    return style_label(GUIDANCE_MODE_LABELS, guidance_mode, QStringLiteral("只供分析"));
}

// The first card of the key wins; a key with no card gives an empty text, the same as a blank
// card.
QString craft_card(const CraftCards& cards, const QString& key) {
    for (const auto& [card_key, card] : cards)
        if (card_key == key) return card;
    return {};
}

QString StyleReference::craft(const QString& key) const { return craft_card(craft_analysis, key); }
