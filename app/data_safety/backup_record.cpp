/*
 * Turns a record's fields into the text shown to the author: the size through
 * text::byte_size_label, and a summary of labelled lines joined by newlines.
 */
#include "app/data_safety/backup_record.h"

#include "app/common/text.h"

QString BackupRecord::size_label() const { return text::byte_size_label(f_.total_size); }

QString BackupRecord::summary() const {
    // An invalid record holds no manifest values, so only the failure prefix and its stored error
    // are shown.
    if (!f_.valid) return QStringLiteral("備份不可使用：") + f_.error;
    const QStringList lines = {
        QStringLiteral("名稱：") + f_.label,
        QStringLiteral("建立時間：") + f_.created_at,
        QStringLiteral("小說：") + (f_.novel_title.isEmpty() ? QStringLiteral("未命名小說") : f_.novel_title),
        QStringLiteral("章節：") + QString::number(f_.chapter_count),
        QStringLiteral("人物：") + QString::number(f_.character_count),
        QStringLiteral("設定：") + QString::number(f_.world_count),
        QStringLiteral("資料檔：") + QString::number(f_.file_count),
        QStringLiteral("原始資料大小：") + size_label(),
        QStringLiteral("完整性：已通過 JSON 與 SHA-256 核對"),
        QStringLiteral("備份位置：") + f_.path,
    };
    return lines.join(QLatin1Char('\n'));
}
