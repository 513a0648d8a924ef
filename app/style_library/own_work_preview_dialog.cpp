/*
 * Builds the preview of one analysis: a plain-text heading with the book, the scope and the
 * approximate character count; the full preview text, read-only; a warning; two choices that start
 * checked; and confirm and cancel buttons. The two getters only read the current state of the
 * boxes. The widgets are public members, so other code can reach them directly.
 */
#include "app/style_library/own_work_preview_dialog.h"

#include "app/common/text.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

OwnWorkPreviewDialog::OwnWorkPreviewDialog(const OwnWorkAnalysis& analysis, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("小說文章技巧分析預覽"));
    resize(800, 720);
    auto* layout = new QVBoxLayout(this);

    const OwnWorkSource& source = analysis.source;
    // The count is the source's character count over all chosen chapters, not the length of the
    // sample. The scope is either one chapter's title or the whole-book label.
    heading_label = new QLabel(source.book_title + QStringLiteral("｜") + source.scope_label + QStringLiteral("｜約 ") +
                                   text::with_thousands(source.character_count) + QStringLiteral(" 字"),
                               this);
    heading_label->setWordWrap(true);
    heading_label->setTextFormat(Qt::PlainText);  // titles are the author's text, never markup
    layout->addWidget(heading_label);

    preview_edit = new QPlainTextEdit(this);
    preview_edit->setReadOnly(true);
    preview_edit->setPlainText(analysis.preview_text());
    layout->addWidget(preview_edit, 1);

    auto* warning = new QLabel(QStringLiteral("伏筆是 AI 推論候選，不會直接寫入既定劇情。確認後才會收入小說文章資料庫；"
                                              "若相同來源已存在，仍會再次詢問是否覆蓋更新。"),
                               this);
    warning->setWordWrap(true);
    layout->addWidget(warning);

    // The 6,000 in this label matches the excerpt limit that the source was cut to, so the label
    // and that limit must change together.
    excerpt_check = new QCheckBox(QStringLiteral("收入最多 6,000 字的自己文章樣本"), this);
    excerpt_check->setChecked(true);
    layout->addWidget(excerpt_check);
    enable_check = new QCheckBox(QStringLiteral("收入後立即提供給 AI 創作與劇情討論"), this);
    enable_check->setChecked(true);
    layout->addWidget(enable_check);

    auto* buttons = new QDialogButtonBox(this);
    confirm_button = buttons->addButton(QStringLiteral("確認收入小說文章資料庫"), QDialogButtonBox::AcceptRole);
    cancel_button = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    // Accept and reject come from the roles the buttons were added with, so both buttons close the
    // dialog without needing connections of their own.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool OwnWorkPreviewDialog::include_excerpt() const { return excerpt_check->isChecked(); }

bool OwnWorkPreviewDialog::enable_for_ai() const { return enable_check->isChecked(); }

#include "moc_own_work_preview_dialog.cpp"
