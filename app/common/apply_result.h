#pragma once
// The outcome of an apply operation (a chapter draft, a novel import, the import of a manuscript
// analysis): it lists its errors instead of throwing. Results with counts of their own extend it
// and keep its summary text.
#include <QString>
#include <QStringList>

struct ApplyResult {
    QStringList errors;
    QStringList warnings;
    QStringList checks;
    QString snapshot_path;
    QString chapter_id;

    bool passed() const { return errors.isEmpty(); }
    // The sections "失敗：", "提醒：" and "完成：" (each only when it has items, one "- " line per
    // item) separated by an empty line, or "沒有執行任何處理。" when all three are empty.
    QString summary() const;
};
