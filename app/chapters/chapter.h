#pragma once
// One chapter of the manuscript. It carries no number: the number shown to the author is its
// 1-based position in the novel's list.
#include "app/common/ids.h"
#include "app/common/json_text.h"

#include <QString>

// The current time in UTC, ISO 8601 to the second, offset "+00:00". All chapter times use it.
QString current_time();

struct Chapter {
    // The title is trimmed; an empty result raises ValueError "章節名稱不可空白".
    explicit Chapter(const QString& title, const QString& content = QString(),
                     const QString& summary = QString(), const QString& notes = QString(),
                     const QString& chapter_id = new_id(), const QString& created_at = current_time(),
                     const QString& updated_at = current_time());

    QString title;
    QString content;
    QString summary;
    QString notes;
    QString chapter_id;
    QString created_at;
    QString updated_at;

    // Sets updated_at to current_time().
    void touch();
    // The seven fields in field order.
    ordered_json to_dict() const;
    // The same object, member by member, to a StoreJsonWriter (the store's text) or a JsonTreeBuilder.
    template <typename Out>
    void write_json(Out& out) const;
    // Reads a stored chapter object: missing (or null) texts are empty, a missing or empty id or
    // time is made anew. Raises ValueError "章節資料格式不正確" for a non-object.
    static Chapter from_dict(const ordered_json& data);
    // The chapter of a stored object's seven texts, as from_dict reads them: an empty id or time
    // is made anew; a blank title raises ValueError.
    static Chapter from_texts(const QString& title, const QString& content, const QString& summary,
                              const QString& notes, const QString& chapter_id, const QString& created_at,
                              const QString& updated_at);
    // Whether the trimmed, case-folded keyword occurs in the case-folded title, summary, notes or
    // content; a blank keyword matches every chapter.
    bool matches(const QString& keyword) const;
};
