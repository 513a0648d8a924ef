#pragma once
// The recovery copy of the chapter being edited: what the editor held when it last paused.
#include "app/common/json_text.h"

#include <QString>

class ChapterRecoveryDraft {
public:
    // Stores the values as given; from_dict and the recovery service do the trimming and checks.
    ChapterRecoveryDraft(const QString& chapter_id, const QString& title, const QString& content,
                         const QString& summary, const QString& notes, const QString& saved_at);

    const QString& chapter_id() const { return chapter_id_; }
    const QString& title() const { return title_; }
    const QString& content() const { return content_; }
    const QString& summary() const { return summary_; }
    const QString& notes() const { return notes_; }
    // UTC, ISO 8601 to the second with "+00:00".
    const QString& saved_at() const { return saved_at_; }

    // chapter_id, title, content, summary, notes, saved_at, in that order.
    ordered_json to_dict() const;
    // Raises ValueError "復原草稿格式不正確" for a non-object and "復原草稿缺少章節資料" when the
    // trimmed id or title is empty. Missing texts are empty; a missing saved_at is now.
    static ChapterRecoveryDraft from_dict(const ordered_json& data);

    bool operator==(const ChapterRecoveryDraft& other) const = default;

private:
    QString chapter_id_;
    QString title_;
    QString content_;
    QString summary_;
    QString notes_;
    QString saved_at_;
};
