/*
 * Implements the default Prompter with Qt's modal dialogs and sends every caller either to it or
 * to a replacement installed through set_prompter. Each message box comes from one helper that
 * forces plain text. choose builds its box the same way but with the caller's own buttons. The
 * input and colour methods wrap Qt's static dialogs and turn a cancel into nullopt, while the file
 * methods pass on Qt's empty text on cancel.
 */
#include "app/ui/prompter.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>

namespace {
// Used whenever no replacement is installed.
Prompter g_default_prompter;
// Not owned: set_prompter only stores the caller's pointer, so the caller must keep that object
// alive while it is installed, or reset this to nullptr.
Prompter* g_prompter = nullptr;
}  // namespace

// Looked up on every call, so installing or clearing a replacement takes effect from the next
// dialog on.
Prompter& prompter() { return g_prompter ? *g_prompter : g_default_prompter; }

void set_prompter(Prompter* replacement) { g_prompter = replacement; }

namespace {

// Messages are shown as plain text: they carry names, model answers and file-system causes, and
// none of that may turn into markup (Qt would render a text that looks like HTML as rich text).
int show_plain_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                   QMessageBox::StandardButton default_button = QMessageBox::NoButton) {
    // A stack box shown modally; nothing outlives the call.
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    // NoButton means the caller named no preset, so Qt's own choice is left in place.
    if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
    // exec blocks in a local event loop and returns the StandardButton that closed the box, which
    // question compares with Yes.
    return box.exec();
}

}  // namespace

void Prompter::information(QWidget* parent, const QString& title, const QString& text) {
    show_plain_box(parent, QMessageBox::Information, title, text);
}

void Prompter::warning(QWidget* parent, const QString& title, const QString& text) {
    show_plain_box(parent, QMessageBox::Warning, title, text);
}

void Prompter::critical(QWidget* parent, const QString& title, const QString& text) {
    show_plain_box(parent, QMessageBox::Critical, title, text);
}

bool Prompter::question(QWidget* parent, const QString& title, const QString& text, bool default_yes) {
    // Any result other than Yes gives false, including No and closing the box.
    return show_plain_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                          default_yes ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
}

int Prompter::choose(QWidget* parent, const Choice& choice) {
    // Created with no standard buttons, because the caller's buttons are added one by one below in
    // the order of choice.buttons.
    QMessageBox box(choice.icon, choice.title, choice.text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(choice.informative_text);
    box.setDetailedText(choice.detailed_text);
    // Holds the added buttons in the order of choice.buttons, so a button's position here is
    // exactly the index handed back to the caller.
    QList<QAbstractButton*> buttons;
    for (const auto& [label, role] : choice.buttons) buttons << box.addButton(label, role);
    // Indices outside the added buttons are ignored. addButton with a label makes push buttons, so
    // the cast gives back the same object.
    if (choice.default_index >= 0 && choice.default_index < buttons.size())
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons[choice.default_index]));
    // The default escape_index of -1 sets no escape button at all.
    if (choice.escape_index >= 0 && choice.escape_index < buttons.size()) box.setEscapeButton(buttons[choice.escape_index]);
    box.exec();
    // indexOf gives -1 whenever the button that closed the box is not one of the listed ones.
    const int index = static_cast<int>(buttons.indexOf(box.clickedButton()));
    // Example: with buttons Save, Discard and Cancel and escape_index 2, closing the box gives 2;
    // with escape_index -1 it gives -1.
    return index >= 0 ? index : choice.escape_index;
}

std::optional<QString> Prompter::get_text(QWidget* parent, const QString& title, const QString& label, const QString& text) {
    bool ok = false;
    // ok stays false when the author cancels, and value is then dropped.
    const QString value = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    return ok ? std::optional<QString>(value) : std::nullopt;
}

std::optional<QString> Prompter::get_multiline_text(QWidget* parent, const QString& title, const QString& label,
                                                    const QString& text) {
    bool ok = false;
    const QString value = QInputDialog::getMultiLineText(parent, title, label, text, &ok);
    return ok ? std::optional<QString>(value) : std::nullopt;
}

std::optional<QString> Prompter::get_item(QWidget* parent, const QString& title, const QString& label,
                                          const QStringList& items, int current, bool editable) {
    bool ok = false;
    // current picks the preselected entry of items; with editable false the author can only pick
    // one of them.
    const QString value = QInputDialog::getItem(parent, title, label, items, current, editable, &ok);
    return ok ? std::optional<QString>(value) : std::nullopt;
}

std::optional<QColor> Prompter::get_color(QWidget* parent, const QString& title, const QColor& initial) {
    // An invalid colour is the only sign of a cancel that QColorDialog gives, hence the isValid
    // test.
    const QColor chosen = QColorDialog::getColor(initial, parent, title);
    return chosen.isValid() ? std::optional<QColor>(chosen) : std::nullopt;
}

QString Prompter::get_existing_directory(QWidget* parent, const QString& caption, const QString& start_folder) {
    // The file dialogs are passed straight through, so a cancel reaches the caller as an empty
    // string.
    return QFileDialog::getExistingDirectory(parent, caption, start_folder);
}

QString Prompter::get_open_file_name(QWidget* parent, const QString& caption, const QString& start_folder,
                                     const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, start_folder, filter);
}

QString Prompter::get_save_file_name(QWidget* parent, const QString& caption, const QString& start_path,
                                     const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, start_path, filter);
}
