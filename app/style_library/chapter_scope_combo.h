#pragma once
// The scope list of the analyses of the author's own chapters: the chapters with text, in book
// order, each as "title｜約 1,234 字" (characters other than white space), preceded by
// "分析全書（N 章）" for the whole book when more than one chapter has text.
#include "app/chapters/novel_document.h"

#include <QList>
#include <QString>

class QComboBox;

struct ChapterScopeItem {
    QString label;
    QString chapter_id;  // empty: the whole book
};

// The items of the list, in order (none when no chapter has text).
QList<ChapterScopeItem> chapter_scope_items(const NovelDocument& document);
// Replaces the items of `combo` by the scope list and selects the first one.
void fill_chapter_scope(QComboBox* combo, const NovelDocument& document);
// The chapter id of the chosen item; empty for the whole book or an empty list.
QString chosen_chapter_id(const QComboBox* combo);
