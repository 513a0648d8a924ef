/*
 * Builds the scope list of a NovelDocument and loads it into a combo box, with each chapter id as
 * item data; chosen_chapter_id reads that data back, where the whole-book item carries an empty
 * id.
 */
#include "app/style_library/chapter_scope_combo.h"

#include "app/common/text.h"

#include <QComboBox>

QList<ChapterScopeItem> chapter_scope_items(const NovelDocument& document) {
    QList<ChapterScopeItem> items;
    for (const Chapter& chapter : document.chapters) {
        const qsizetype characters = text::solid_length(chapter.content);
        if (characters == 0) continue;  // nothing but white space: no text to analyse
        items.append({chapter.title + QStringLiteral("｜約 ") + text::with_thousands(characters) + QStringLiteral(" 字"),
                      chapter.chapter_id});
    }
    // A single chapter with text gets no whole-book item, while two chapters with text give three
    // items.
    if (items.size() > 1)
        items.prepend({QStringLiteral("分析全書（%1 章）").arg(items.size()), QString()});
    return items;
}

void fill_chapter_scope(QComboBox* combo, const NovelDocument& document) {
    combo->clear();
    for (const ChapterScopeItem& item : chapter_scope_items(document)) combo->addItem(item.label, item.chapter_id);
    // An empty list selects -1, which chosen_chapter_id turns into an empty id.
    combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
}

QString chosen_chapter_id(const QComboBox* combo) {
    return combo->currentIndex() < 0 ? QString() : combo->currentData().toString();
}
