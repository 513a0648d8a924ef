#pragma once
// Shows what a parsed text file would add to the book, before anything is written, and lets the
// author choose how chapters whose title already exists are treated.
#include "app/import_export/import_proposal.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class TextChapterImportDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString MODE_APPEND_UNIQUE = QStringLiteral("append_unique");
    static inline const QString MODE_OVERWRITE_TITLES = QStringLiteral("overwrite_titles");

    // duplicate_titles: titles of existing chapters that a parsed chapter shares.
    TextChapterImportDialog(const ImportProposal& proposal, const QStringList& duplicate_titles,
                            QWidget* parent = nullptr);

    // The key of the chosen mode: "append_unique" or "overwrite_titles".
    QString selected_mode() const;

private:
    QComboBox* mode_box_ = nullptr;
    QLabel* summary_label_ = nullptr;
    QPlainTextEdit* preview_view_ = nullptr;
    QPushButton* confirm_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};
