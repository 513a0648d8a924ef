#pragma once
// One of the author's training records: a creative rule, a revision pair (the AI's text and the
// author's corrected text) or forbidden content. Values are normalised only when a record is made
// (in code or from the file); what is assigned to the fields afterwards is kept as assigned.
#include "app/common/json_text.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The stored values of a record in their file order. As the values a record is made from, the
// defaults below apply; record_id, created_at and updated_at left empty are filled in.
struct TrainingRecordFields {
    QString category;
    QString title;
    QString content;
    QString original_text;
    QString revised_text;
    QString change_type;
    QString applicable_scene = QStringLiteral("全部場景");
    QString evidence = QStringLiteral("作者手動建立");
    bool enabled = true;
    QString status = QStringLiteral("approved");
    qint64 usage_count = 0;
    QString record_id;
    QString created_at;
    QString updated_at;

    bool operator==(const TrainingRecordFields& other) const = default;
};

class TrainingRecord : public TrainingRecordFields {
public:
    static inline const QString RULE = QStringLiteral("rule");
    static inline const QString REVISION = QStringLiteral("revision");
    static inline const QString FORBIDDEN = QStringLiteral("forbidden");

    static inline const QString PENDING = QStringLiteral("pending");
    static inline const QString APPROVED = QStringLiteral("approved");
    static inline const QString REJECTED = QStringLiteral("rejected");

    static inline const QString ALL_SCENES = QStringLiteral("全部場景");
    static inline const QString MANUAL_EVIDENCE = QStringLiteral("作者手動建立");

    // The status keys with their labels, in the order the pages offer them.
    static const QList<QPair<QString, QString>> STATUS_LABELS;
    // The scenes offered for applicable_scene; the AI context matches these names against requests.
    static const QStringList SCENES;

    using Init = TrainingRecordFields;

    // Makes a normalised record. Raises ValueError "AI 養成資料類型不正確。" for a category other than
    // rule, revision or forbidden and "AI 養成資料名稱不可空白。" for a blank title.
    explicit TrainingRecord(Init init);

    bool is_active() const { return enabled && status == APPROVED; }
    // updated_at becomes the current UTC time.
    void touch();

    ordered_json to_dict() const;
    // Raises ValueError "AI 養成紀錄格式不正確。" for a value that is not an object, and the errors of
    // the constructor; keys that are not fields are ignored, missing ones take the defaults.
    static TrainingRecord from_dict(const ordered_json& data);

    // The page label of a status key ("待核准", "已核准", "已拒絕"), or the key itself when unknown.
    static QString status_label(const QString& status);
};
