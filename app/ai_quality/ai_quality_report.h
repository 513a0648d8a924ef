#pragma once
// The texts of the AI call log page, built without widgets: the summary over the whole log, the
// cells of one table row and the plain-text quality report of one call.
#include "app/ai_quality/ai_quality_record.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class AIQualityReport {
public:
    static const QStringList STATUSES;       // "完成", "待確認", "失敗", "已取消"
    static const QStringList TABLE_COLUMNS;  // the eight column headers of the table

    // "總任務 n｜完成 n｜待確認 n｜失敗 n｜平均耗時 s.s 秒"; cancelled calls count only in the total and
    // calls that took 0 ms do not lower the average.
    static QString summary_line(const QList<AIQualityRecord>& records);
    // Milliseconds as seconds with one decimal, halves to even ("1.2" for 1250).
    static QString seconds(qint64 duration_ms);
    // The eight cells of the record's table row, in column order.
    static QStringList table_cells(const AIQualityRecord& record);
    // The report of one call, lines joined by "\n".
    static QString report_text(const AIQualityRecord& record);
};
