/*
 * Builds, serializes, reads back and searches a Chapter. from_dict and from_texts both go through
 * the constructor, so the trimmed, non-blank title rule holds for stored data as well as new
 * chapters. write_json is the single place that orders the seven members, and it serves both the
 * store's text writer and the tree builder behind to_dict.
 */
#include "app/chapters/chapter.h"

#include "app/common/errors.h"
#include "app/common/store_json_writer.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

// touch and the defaults of from_texts both go through this function, so every chapter time has
// the same format.
QString current_time() { return utc_now_iso(); }

Chapter::Chapter(const QString& title_, const QString& content_, const QString& summary_,
                 const QString& notes_, const QString& chapter_id_, const QString& created_at_,
                 const QString& updated_at_)
    : title(text::trimmed(title_)),
      content(content_),
      summary(summary_),
      notes(notes_),
      chapter_id(chapter_id_),
      created_at(created_at_),
      updated_at(updated_at_) {
    // The check runs after trimming, so a title of only spaces raises too, including one read back
    // from the store.
    if (title.isEmpty()) throw ValueError(QStringLiteral("章節名稱不可空白"));
}

void Chapter::touch() { updated_at = current_time(); }

// The template is defined in this file and explicitly instantiated below for its two writers; any
// other writer type would need its own instantiation line.
template <typename Out>
void Chapter::write_json(Out& out) const {
    out.begin_object();
    out.key("title");
    out.value(title);
    out.key("content");
    out.value(content);
    out.key("summary");
    out.value(summary);
    out.key("notes");
    out.value(notes);
    out.key("chapter_id");
    out.value(chapter_id);
    out.key("created_at");
    out.value(created_at);
    out.key("updated_at");
    out.value(updated_at);
    out.end_object();
}

template void Chapter::write_json(StoreJsonWriter&) const;
template void Chapter::write_json(JsonTreeBuilder&) const;

// to_dict reuses write_json, so the tree and the store's text list the keys in the same order.
ordered_json Chapter::to_dict() const {
    JsonTreeBuilder out;
    write_json(out);
    return out.take();
}

Chapter Chapter::from_dict(const ordered_json& data) {
    if (!data.is_object()) throw ValueError(QStringLiteral("章節資料格式不正確"));
    // A null text field reads as empty text, like a missing one (the store never writes null).
    return from_texts(json_text_field(data, "title"), json_text_field(data, "content"),
                      json_text_field(data, "summary"), json_text_field(data, "notes"),
                      json_text_field(data, "chapter_id"), json_text_field(data, "created_at"),
                      json_text_field(data, "updated_at"));
}

Chapter Chapter::from_texts(const QString& title, const QString& content, const QString& summary,
                            const QString& notes, const QString& chapter_id, const QString& created_at,
                            const QString& updated_at) {
    // An empty value takes a fresh one (an id or the current time).
    const auto or_fresh = [](const QString& value, QString (*fresh)()) { return value.isEmpty() ? fresh() : value; };
    // Each value is filled on its own. A stored chapter with an id but no times keeps its id and
    // gets two separate current_time calls, which can differ if the clock ticks between them.
    return Chapter(title, content, summary, notes, or_fresh(chapter_id, new_id), or_fresh(created_at, current_time),
                   or_fresh(updated_at, current_time));
}

bool Chapter::matches(const QString& keyword) const {
    // Only the keyword is trimmed; each field is case-folded whole. For example, " Ab " finds
    // "xaBx" in the notes.
    const QString needle = text::case_fold(text::trimmed(keyword));
    if (needle.isEmpty()) return true;
    // The order of the fields only decides which one ends the search first; the answer is the same
    // either way.
    for (const QString* field : {&title, &summary, &notes, &content}) {
        if (text::case_fold(*field).contains(needle)) return true;
    }
    return false;
}
