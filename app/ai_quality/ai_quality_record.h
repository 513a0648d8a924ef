#pragma once
// The metadata of one AI call as kept in the book's call log. It never holds the prompt,
// the answer or an API key.
#include "app/common/json_text.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class AIQualityRecord {
public:
    // The values of a record, in the order of its keys in the file.
    struct Fields {
        QString record_id;
        QString created_at;  // local time with its UTC offset, to the second
        QString task_type;
        QString model_label;
        qint64 duration_ms = 0;
        qint64 input_chars = 0;
        qint64 context_chars = 0;
        qint64 output_chars = 0;
        QString status;
        QStringList evidence_sources;
        QStringList engines;
        // New-fact candidates: objects with the text keys category, name, evidence, confidence.
        // Kept as objects so that whatever an older log stored survives a rewrite unchanged.
        QList<ordered_json> canon_issues;
        QString error;

        bool operator==(const Fields& other) const = default;
    };

    explicit AIQualityRecord(Fields fields);

    const QString& record_id() const { return f_.record_id; }
    const QString& created_at() const { return f_.created_at; }
    const QString& task_type() const { return f_.task_type; }
    const QString& model_label() const { return f_.model_label; }
    qint64 duration_ms() const { return f_.duration_ms; }
    qint64 input_chars() const { return f_.input_chars; }
    qint64 context_chars() const { return f_.context_chars; }
    qint64 output_chars() const { return f_.output_chars; }
    const QString& status() const { return f_.status; }
    const QStringList& evidence_sources() const { return f_.evidence_sources; }
    const QStringList& engines() const { return f_.engines; }
    const QList<ordered_json>& canon_issues() const { return f_.canon_issues; }
    const QString& error() const { return f_.error; }
    const Fields& fields() const { return f_; }

    // One canon issue object with its four keys in order.
    static ordered_json canon_issue(const QString& category, const QString& name, const QString& evidence,
                                    const QString& confidence);

    ordered_json to_dict() const;
    // Fills gaps: an empty task "AI 協助", model "未知模型", status "完成"; counts truncated to whole
    // numbers, negative or missing ones 0; empty list entries and non-object canon issues dropped.
    // Raises ValueError for a non-object or a count that is not a number.
    static AIQualityRecord from_dict(const ordered_json& data);

    bool operator==(const AIQualityRecord& other) const = default;

private:
    Fields f_;
};
