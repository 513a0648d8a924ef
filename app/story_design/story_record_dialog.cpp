/*
 * Builds the shared editor frame: a resizable scroll area holding a form, with "儲存" and "取消" below
 * it. The constructor adds the title row, so it comes before any row a subclass adds through
 * add_text_row. Each row's editor is a QLineEdit or a height-capped QPlainTextEdit, and text_of
 * and set_text_of pick their call by that concrete type. Saving goes through try_accept, which
 * checks the title and then store_result before accepting.
 */
#include "app/story_design/story_record_dialog.h"

#include "app/common/text.h"
#include "app/ui/prompter.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

StoryRecordDialog::StoryRecordDialog(const QString& window_title, const QSize& size, const QString& title_label,
                                     QString missing_title_text, QWidget* parent)
    : QDialog(parent), missing_title_text_(std::move(missing_title_text)) {
    setWindowTitle(window_title);
    resize(size);

    auto* content = new QWidget;
    form_ = new QFormLayout(content);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);

    auto* buttons = new QDialogButtonBox;
    save_button = buttons->addButton(QStringLiteral("儲存"), QDialogButtonBox::AcceptRole);
    cancel_button = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    // "儲存" runs the checks before the editor may close; only "取消" closes it at once.
    connect(save_button, &QPushButton::clicked, this, &StoryRecordDialog::try_accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(buttons);

    title_edit = new QLineEdit;
    add_row(title_label, title_edit);
}

void StoryRecordDialog::add_row(const QString& label, QWidget* editor) { form_->addRow(label, editor); }

QWidget* StoryRecordDialog::add_text_row(const QString& label, bool multi_line, const QString& placeholder,
                                         const QString& text) {
    QWidget* editor = nullptr;
    // The placeholder is set only on multi-line boxes; a one-line row ignores it.
    if (multi_line) {
        auto* box = new QPlainTextEdit;
        box->setMaximumHeight(MULTI_LINE_MAX_HEIGHT);
        box->setPlaceholderText(placeholder);
        editor = box;
    } else {
        editor = new QLineEdit;
    }
    set_text_of(editor, text);
    add_row(label, editor);
    return editor;
}

QString StoryRecordDialog::text_of(const QWidget* editor) {
    if (const auto* line = qobject_cast<const QLineEdit*>(editor)) return line->text();
    if (const auto* box = qobject_cast<const QPlainTextEdit*>(editor)) return box->toPlainText();
    // Any other widget type, or a null editor, gives an empty string, and set_text_of leaves such
    // an editor untouched.
    return QString();
}

void StoryRecordDialog::set_text_of(QWidget* editor, const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setText(text);
    if (auto* box = qobject_cast<QPlainTextEdit*>(editor)) box->setPlainText(text);
}

void StoryRecordDialog::try_accept() {
    // The title is refused when text::trimmed leaves it empty; focus goes back to the title so it
    // can be filled in.
    if (text::trimmed(title_edit->text()).isEmpty()) {
        prompter().warning(this, QStringLiteral("資料未完成"), missing_title_text_);
        title_edit->setFocus();
        return;
    }
    // A missing store_result counts as success; a false result keeps the dialog open with the
    // typed text intact.
    if (store_result && !store_result()) return;
    accept();
}

#include "moc_story_record_dialog.cpp"
