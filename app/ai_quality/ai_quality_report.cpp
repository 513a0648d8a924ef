/*
 * Builds the page's display texts from records, holding no widget state. summary_line counts
 * statuses against STATUSES by position and averages the nonzero durations. table_cells gives one
 * row in TABLE_COLUMNS order. report_text writes the header fields, an optional error block and
 * the canon issues numbered from 1.
 */
#include "app/ai_quality/ai_quality_report.h"

#include "app/common/json_text.h"
#include "app/common/text.h"

namespace {

QString chars(qint64 count) { return text::with_thousands(count); }

QString canon_issue_line(int number, const ordered_json& issue) {
    QString confidence = json_text_field(issue, "confidence");
    // A missing or empty confidence shows as 中; e.g. issue 2 with category A, name B and evidence
    // C gives "2. [A] B｜C｜可信度：中".
    if (confidence.isEmpty()) confidence = QStringLiteral("中");
    return QStringLiteral("%1. [%2] %3｜%4｜可信度：%5")
        .arg(QString::number(number), json_text_field(issue, "category"), json_text_field(issue, "name"),
             json_text_field(issue, "evidence"), confidence);
}

}  // namespace

// The order matters: summary_line compares against entries 0 to 2 by index, so 已取消 has to stay
// after them.
const QStringList AIQualityReport::STATUSES = {QStringLiteral("完成"), QStringLiteral("待確認"), QStringLiteral("失敗"),
                                               QStringLiteral("已取消")};

const QStringList AIQualityReport::TABLE_COLUMNS = {QStringLiteral("時間"), QStringLiteral("任務"),
                                                    QStringLiteral("模型"), QStringLiteral("狀態"),
                                                    QStringLiteral("耗時"), QStringLiteral("輸入"),
                                                    QStringLiteral("輸出"), QStringLiteral("正典問題")};

QString AIQualityReport::seconds(qint64 duration_ms) {
    return text::round_half_even(static_cast<double>(duration_ms) / 1000.0, 1);
}

QString AIQualityReport::summary_line(const QList<AIQualityRecord>& records) {
    qint64 done = 0, pending = 0, failed = 0;
    double timed_sum = 0;
    qint64 timed_count = 0;
    for (const AIQualityRecord& record : records) {
        // Any status outside the first three, such as a hand-edited one, counts only in the total.
        if (record.status() == STATUSES[0]) ++done;
        else if (record.status() == STATUSES[1]) ++pending;
        else if (record.status() == STATUSES[2]) ++failed;
        // A zero duration counts as untimed. With durations of 1000, 1500 and 0 ms, the mean is
        // 2500 / 2 = 1250 ms, shown as 1.2 seconds.
        if (record.duration_ms() != 0) {
            timed_sum += static_cast<double>(record.duration_ms());
            ++timed_count;
        }
    }
    // The mean is rounded to a whole millisecond before it is shown in seconds.
    const qint64 average_ms =
        timed_count == 0 ? 0 : text::round_half_even(timed_sum / static_cast<double>(timed_count), 0).toLongLong();
    return QStringLiteral("總任務 %1｜完成 %2｜待確認 %3｜失敗 %4｜平均耗時 %5 秒")
        .arg(QString::number(records.size()), QString::number(done), QString::number(pending),
             QString::number(failed), seconds(average_ms));
}

QStringList AIQualityReport::table_cells(const AIQualityRecord& record) {
    QString time = record.created_at();
    // The T of the ISO time becomes a space, and the first 19 characters keep date and time to the
    // second while dropping the UTC offset.
    time.replace(QLatin1Char('T'), QLatin1Char(' '));
    return {text::left(time, 19),
            record.task_type(),
            record.model_label(),
            record.status(),
            seconds(record.duration_ms()) + QStringLiteral(" 秒"),
            chars(record.input_chars()) + QStringLiteral(" 字"),
            chars(record.output_chars()) + QStringLiteral(" 字"),
            QString::number(record.canon_issues().size())};
}

QString AIQualityReport::report_text(const AIQualityRecord& record) {
    QStringList lines = {
        QStringLiteral("【AI 品質報告】"),
        QStringLiteral("時間：") + record.created_at(),
        QStringLiteral("任務：") + record.task_type(),
        QStringLiteral("模型：") + record.model_label(),
        QStringLiteral("狀態：") + record.status(),
        QStringLiteral("耗時：") + seconds(record.duration_ms()) + QStringLiteral(" 秒"),
        QStringLiteral("輸入／證據包／輸出：%1／%2／%3 字")
            .arg(chars(record.input_chars()), chars(record.context_chars()), chars(record.output_chars())),
        QStringLiteral("證據來源：") + (record.evidence_sources().isEmpty()
                                            ? QStringLiteral("未辨識")
                                            : record.evidence_sources().join(QStringLiteral("、"))),
        QStringLiteral("使用引擎：") +
            (record.engines().isEmpty() ? QStringLiteral("AI 模型") : record.engines().join(QStringLiteral("、"))),
    };
    // The error block, preceded by a blank line, appears only when the record has an error text.
    if (!record.error().isEmpty()) lines << QString() << QStringLiteral("【錯誤】") << record.error();
    lines << QString() << QStringLiteral("【正典防幻覺報告】");
    if (record.canon_issues().isEmpty()) {
        lines << QStringLiteral("未偵測到需要作者確認的新人物、能力、物品或地點。");
    } else {
        lines << QStringLiteral("下列為疑似新增事實；尚未寫入人物、物品、地點或設定資料庫：");
        int number = 0;
        // Numbering starts at 1 and follows the stored order of the issues.
        for (const ordered_json& issue : record.canon_issues()) lines << canon_issue_line(++number, issue);
    }
    return lines.join(QLatin1Char('\n'));
}
