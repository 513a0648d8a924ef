/*
 * Helpers that fill the AI pages' compute and chapter pickers. Chapter items carry the chapter id
 * as item data, and the whole-book item carries an empty string. Refilling keeps the current
 * choice by that data, and a failed reload leaves only the whole-book item.
 */
#include "app/novel_ai/creative/chapter_choice_combo.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_document.h"
#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/ui/prompter.h"

#include <QComboBox>

void fill_compute_choices(QComboBox* combo) {
    combo->addItem(QStringLiteral("自動"), QStringLiteral("auto"));
    combo->addItem(QStringLiteral("低"), QStringLiteral("low"));
    combo->addItem(QStringLiteral("中"), QStringLiteral("medium"));
    combo->addItem(QStringLiteral("高"), QStringLiteral("high"));
    combo->setCurrentIndex(0);
}

void reset_chapter_choices(QComboBox* combo) {
    combo->clear();
    combo->addItem(WHOLE_BOOK_CHOICE, QString());
}

void refill_chapter_choices(QComboBox* combo, const NovelDocument& document) {
    // Read before the reset clears the combo; afterwards the old choice's id would be gone.
    const QString remembered = combo->currentData().toString();
    reset_chapter_choices(combo);
    // Numbers are 1-based in book order, so the third chapter titled "X" shows as "3. X".
    for (qsizetype i = 0; i < document.chapters.size(); ++i) {
        const Chapter& chapter = document.chapters[i];
        combo->addItem(QString::number(i + 1) + QStringLiteral(". ") + chapter.title, chapter.chapter_id);
    }
    // An empty id means the whole book (index 0); findData gives -1 for a chapter that no longer
    // exists, which also falls back to index 0.
    const int index = remembered.isEmpty() ? 0 : combo->findData(remembered);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

std::optional<qsizetype> reload_chapter_choices(QWidget* page, QComboBox* combo, const QString& project_root) {
    NovelDocument document;
    try {
        document = NovelRepository(BookPaths(project_root).novel()).load();
    } catch (const std::exception& error) {
        reset_chapter_choices(combo);
        prompter().critical(page, QStringLiteral("讀取失敗"), error_message(error));
        return std::nullopt;
    }
    refill_chapter_choices(combo, document);
    return document.chapters.size();
}
