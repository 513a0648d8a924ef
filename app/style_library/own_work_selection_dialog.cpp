/*
 * Builds the dialog that gathers the author, the genre and the chapter scope for an own-work
 * analysis. values trims the two texts and reads the chosen chapter id from the scope combo, which
 * fill_chapter_scope fills from the document.
 */
#include "app/style_library/own_work_selection_dialog.h"

#include "app/common/text.h"
#include "app/style_library/chapter_scope_combo.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

OwnWorkSelectionDialog::OwnWorkSelectionDialog(const NovelDocument& document, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("分析自己的文章"));
    resize(560, 300);
    auto* layout = new QVBoxLayout(this);

    auto* notice = new QLabel(
        QStringLiteral("AI 只會分析自己的文章，產生文筆、風格、節奏與伏筆預覽；這一步不會修改文章或小說文章資料庫。"), this);
    notice->setWordWrap(true);
    layout->addWidget(notice);

    auto* form = new QFormLayout;
    // The author field starts filled in, so an untouched dialog never gives a blank author. If the
    // author clears it, prepare_source refuses the blank name.
    author_edit = new QLineEdit(QStringLiteral("自己"), this);
    genre_edit = new QLineEdit(this);
    genre_edit->setPlaceholderText(QStringLiteral("例如：奇幻、愛情、懸疑"));
    scope_combo = new QComboBox(this);
    fill_chapter_scope(scope_combo, document);
    form->addRow(QStringLiteral("作者名稱"), author_edit);
    form->addRow(QStringLiteral("小說類型"), genre_edit);
    form->addRow(QStringLiteral("分析範圍"), scope_combo);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(this);
    start_button = buttons->addButton(QStringLiteral("開始分析"), QDialogButtonBox::AcceptRole);
    cancel_button = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

OwnWorkSelection OwnWorkSelectionDialog::values() const {
    // Nothing is checked here. Because both texts are trimmed, input made only of whitespace comes
    // out as an empty string.
    return {text::trimmed(author_edit->text()), text::trimmed(genre_edit->text()), chosen_chapter_id(scope_combo)};
}

#include "moc_own_work_selection_dialog.cpp"
