#pragma once
// The built-in novel genres and the chooser that offers them while accepting any typed genre.
#include <QComboBox>
#include <QStringList>

extern const QStringList NOVEL_GENRES;

class NovelGenreComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit NovelGenreComboBox(QWidget* parent = nullptr);

    QString text() const;
    // Selects the built-in item with exactly the trimmed value, or shows the value as typed text.
    void setText(const QString& value);
};
