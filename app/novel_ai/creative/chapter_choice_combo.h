#pragma once
// The pickers that the AI pages share: the compute choice ("自動" and the three profiles) and the
// reference chapter ("全書資料" followed by the chapters in book order).
#include <QString>

#include <optional>

struct NovelDocument;
class QComboBox;
class QWidget;

inline const QString WHOLE_BOOK_CHOICE = QStringLiteral("全書資料");

// Fills `combo` with "自動" (auto), "低", "中" and "高"; the first is chosen.
void fill_compute_choices(QComboBox* combo);

// Refills `combo` with the whole book (no chapter id) and each chapter of `document` as "<n>. <title>"
// with its id as data, choosing again the chapter chosen before, or else the whole book.
void refill_chapter_choices(QComboBox* combo, const NovelDocument& document);

// Leaves only the whole-book choice (a novel that could not be read).
void reset_chapter_choices(QComboBox* combo);

// Reads the book's novel.json into `combo` as refill_chapter_choices does and gives the chapter
// count. When the novel cannot be read: the critical box "讀取失敗" with the error over `page`,
// only the whole book left to choose, and none.
std::optional<qsizetype> reload_chapter_choices(QWidget* page, QComboBox* combo, const QString& project_root);
