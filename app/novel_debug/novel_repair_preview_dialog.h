#pragma once
// Shows one AI repair proposal read-only before anything is written; accepting it means that the
// author wants it applied. The dialog itself writes nothing.
#include "app/novel_debug/novel_repair_records.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class NovelRepairPreviewDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int START_WIDTH = 900;
    static constexpr int START_HEIGHT = 720;

    explicit NovelRepairPreviewDialog(const NovelRepairProposal& proposal, QWidget* parent = nullptr);

    QLabel* target_label = nullptr;
    QPlainTextEdit* preview_box = nullptr;
    QPushButton* apply_button = nullptr;   // accepts
    QPushButton* cancel_button = nullptr;  // rejects
};
