/*
 * Builds a modal dialog that shows one repair proposal before anything is written. It holds a
 * wrapped label naming the target, the proposal's preview_text() in a read-only box that takes all
 * spare height, a wrapped note, and Save and Cancel buttons with their own texts. The buttons are
 * wired to accept and reject, so the caller learns the author's choice from the dialog's result;
 * the widgets stay reachable as public fields.
 */
#include "app/novel_debug/novel_repair_preview_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

NovelRepairPreviewDialog::NovelRepairPreviewDialog(const NovelRepairProposal& proposal, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("AI 小說除錯修改預覽"));
    setModal(true);
    resize(START_WIDTH, START_HEIGHT);
    auto* layout = new QVBoxLayout(this);

    target_label = new QLabel(QStringLiteral("目標：") + proposal.target_name + QStringLiteral("｜只會套用下方列出的修改"), this);
    target_label->setWordWrap(true);
    layout->addWidget(target_label);

    preview_box = new QPlainTextEdit(this);
    preview_box->setReadOnly(true);
    preview_box->setPlainText(proposal.preview_text());
    // Stretch factor 1 gives the preview box all the extra height when the dialog is resized.
    layout->addWidget(preview_box, 1);

    auto* note = new QLabel(QStringLiteral("AI 可能判斷錯誤，請先核對預覽。按下確定後才會寫入；系統會先建立備份，失敗時自動還原，再重新執行小說檢查。"), this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* buttons = new QDialogButtonBox(this);
    // The standard save and cancel buttons, so each stands where the platform puts that role.
    apply_button = buttons->addButton(QDialogButtonBox::Save);
    apply_button->setText(QStringLiteral("確定套用 AI 修正"));
    cancel_button = buttons->addButton(QDialogButtonBox::Cancel);
    cancel_button->setText(QStringLiteral("取消"));
    // The Save role emits accepted and the Cancel role emits rejected, so the apply button accepts
    // the dialog and the cancel button rejects it.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

#include "moc_novel_repair_preview_dialog.cpp"
