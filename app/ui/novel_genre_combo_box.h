#pragma once
// The genre chooser: offers the built-in novel genres while accepting any typed genre.
#include <QComboBox>

class NovelGenreComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit NovelGenreComboBox(QWidget* parent = nullptr);

    QString text() const;
    // Selects the built-in item with exactly the trimmed value, or shows the value as typed text.
    void setText(const QString& value);
};
