/*
 * An editable combo box of the built-in genres below a leading empty item; typed text is never
 * added as an item, and setText selects an exact match or else only shows the text.
 */
#include "app/ui/novel_genre_combo_box.h"

#include "app/books/novel_genres.h"
#include "app/common/text.h"

#include <QLineEdit>

NovelGenreComboBox::NovelGenreComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    addItem(QString());
    addItems(NOVEL_GENRES);
    lineEdit()->setPlaceholderText(QStringLiteral("選擇書籍風格，或直接輸入自訂類型"));
}

QString NovelGenreComboBox::text() const { return currentText(); }

void NovelGenreComboBox::setText(const QString& value) {
    const QString cleaned = text::trimmed(value);
    const int index = findText(cleaned, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        setCurrentIndex(index);
    } else {
        setEditText(cleaned);
    }
}

#include "moc_novel_genre_combo_box.cpp"
