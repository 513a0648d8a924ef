#pragma once
// Asks for the author name, the genre and the chapters of an AI style analysis of the author's own
// chapters. It refuses nothing: a blank author is refused when the source is cut.
#include "app/chapters/novel_document.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QPushButton;

struct OwnWorkSelection {
    QString author;      // trimmed
    QString genre;       // trimmed
    QString chapter_id;  // empty: the whole book
};

class OwnWorkSelectionDialog : public QDialog {
    Q_OBJECT
public:
    explicit OwnWorkSelectionDialog(const NovelDocument& document, QWidget* parent = nullptr);

    // What to hand to OwnWorkStyleAnalyzer::prepare_source.
    OwnWorkSelection values() const;

    QLineEdit* author_edit = nullptr;
    QLineEdit* genre_edit = nullptr;
    QComboBox* scope_combo = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* cancel_button = nullptr;
};
