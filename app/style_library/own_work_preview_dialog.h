#pragma once
// Shows an AI style analysis before anything is stored, with the author's two choices: whether the
// entry keeps a sample of the chapters and whether it is offered to the AI at once.
#include "app/style_library/own_work_style_analyzer.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class OwnWorkPreviewDialog : public QDialog {
    Q_OBJECT
public:
    explicit OwnWorkPreviewDialog(const OwnWorkAnalysis& analysis, QWidget* parent = nullptr);

    bool include_excerpt() const;
    bool enable_for_ai() const;

    QLabel* heading_label = nullptr;
    QPlainTextEdit* preview_edit = nullptr;
    QCheckBox* excerpt_check = nullptr;
    QCheckBox* enable_check = nullptr;
    QPushButton* confirm_button = nullptr;
    QPushButton* cancel_button = nullptr;
};
