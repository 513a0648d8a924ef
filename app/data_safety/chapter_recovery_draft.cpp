/*
 * Turns a recovery draft into an ordered JSON object and back: to_dict writes the six texts under
 * fixed keys, and from_dict rebuilds a draft from such an object, checking only the id and title
 * and stamping a missing time with now.
 */
#include "app/data_safety/chapter_recovery_draft.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

ChapterRecoveryDraft::ChapterRecoveryDraft(const QString& chapter_id, const QString& title, const QString& content,
                                           const QString& summary, const QString& notes, const QString& saved_at)
    : chapter_id_(chapter_id), title_(title), content_(content), summary_(summary), notes_(notes), saved_at_(saved_at) {}

ordered_json ChapterRecoveryDraft::to_dict() const {
    ordered_json data = ordered_json::object();
    data["chapter_id"] = to_std(chapter_id_);
    data["title"] = to_std(title_);
    data["content"] = to_std(content_);
    data["summary"] = to_std(summary_);
    data["notes"] = to_std(notes_);
    data["saved_at"] = to_std(saved_at_);
    return data;
}

ChapterRecoveryDraft ChapterRecoveryDraft::from_dict(const ordered_json& data) {
    if (!data.is_object()) throw ValueError(QStringLiteral("復原草稿格式不正確"));
    // Only the id and title are trimmed; content, summary and notes keep their whitespace, since
    // pending_for compares them with == against the saved chapter.
    const QString chapter_id = text::trimmed(json_text_field(data, "chapter_id"));
    const QString title = text::trimmed(json_text_field(data, "title"));
    if (chapter_id.isEmpty() || title.isEmpty()) throw ValueError(QStringLiteral("復原草稿缺少章節資料"));
    QString saved_at = json_text_field(data, "saved_at");
    // When the field yields empty text, the draft is stamped with the current UTC time, so a
    // loaded draft always carries a time.
    if (saved_at.isEmpty()) saved_at = utc_now_iso();
    return ChapterRecoveryDraft(chapter_id, title, json_text_field(data, "content"), json_text_field(data, "summary"),
                                json_text_field(data, "notes"), saved_at);
}
