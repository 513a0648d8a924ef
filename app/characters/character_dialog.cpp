/*
 * Builds the add/edit dialog for one character. It makes a form row for each entry of
 * CHARACTER_FORM_FIELDS, using a line edit or a plain-text box by the entry's multi_line flag.
 * Below that sits a list of custom label/value rows that can be added up to a cap and removed. The
 * field widgets are reached only through inputs_, indexed like that table, by way of input,
 * text_of and set_text_of. On save, try_accept checks the name and the custom rows. If a save
 * callback is set, it must accept result_character before the dialog closes. The id is fixed when
 * the dialog is built.
 */
#include "app/characters/character_dialog.h"

#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/text.h"
#include "app/ui/dialog_button_row.h"
#include "app/ui/prompter.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

// The order differs from Character::TEXT_FIELDS: the one-line fields, tags included, come first.
// An entry's position here is its index into inputs_.
const std::array<CharacterFormField, 15> CHARACTER_FORM_FIELDS = {{
    {&CharacterFields::name, QStringLiteral("姓名"), false},
    {&CharacterFields::alias, QStringLiteral("別名"), false},
    {&CharacterFields::age, QStringLiteral("年齡"), false},
    {&CharacterFields::role, QStringLiteral("角色定位"), false},
    {&CharacterFields::status, QStringLiteral("目前狀態"), false},
    {&CharacterFields::tags, QStringLiteral("標籤"), false},
    {&CharacterFields::appearance, QStringLiteral("外觀"), true},
    {&CharacterFields::personality, QStringLiteral("性格"), true},
    {&CharacterFields::goals, QStringLiteral("目標／動機"), true},
    {&CharacterFields::abilities, QStringLiteral("能力"), true},
    {&CharacterFields::weaknesses, QStringLiteral("弱點"), true},
    {&CharacterFields::background, QStringLiteral("背景"), true},
    {&CharacterFields::relationships, QStringLiteral("人物關係"), true},
    {&CharacterFields::secrets, QStringLiteral("秘密"), true},
    {&CharacterFields::notes, QStringLiteral("備註"), true},
}};

namespace {

// Finds a member's position in the form table. A member not in the table gives -1, which input
// turns into nullptr.
qsizetype form_index(QString CharacterFields::*member) {
    for (size_t i = 0; i < CHARACTER_FORM_FIELDS.size(); ++i)
        if (CHARACTER_FORM_FIELDS[i].member == member) return static_cast<qsizetype>(i);
    return -1;
}

}  // namespace

CharacterDialog::CharacterDialog(const std::optional<Character>& character, QWidget* parent)
    : QDialog(parent), character_id_(character ? character->character_id : new_id()) {
    setWindowTitle(character ? QStringLiteral("編輯人物") : QStringLiteral("新增人物"));
    resize(560, 650);

    auto* content = new QWidget;
    auto* form = new QFormLayout(content);
    for (size_t i = 0; i < CHARACTER_FORM_FIELDS.size(); ++i) {
        const CharacterFormField& field = CHARACTER_FORM_FIELDS[i];
        QWidget* widget = nullptr;
        if (field.multi_line) {
            auto* edit = new QPlainTextEdit;
            // The member pointer picks the field from the given character. A new character leaves
            // every box empty.
            if (character) edit->setPlainText((*character).*field.member);
            widget = edit;
        } else {
            auto* edit = new QLineEdit;
            if (character) edit->setText((*character).*field.member);
            widget = edit;
        }
        inputs_[i] = widget;
        // Only the name row's label is changed to mark it as required; all other rows use the
        // table's label.
        form->addRow(field.member == &CharacterFields::name ? QStringLiteral("姓名（必填）") : field.label, widget);
    }

    auto* custom_group = new QGroupBox(QStringLiteral("自訂人物欄位"));
    auto* custom_box = new QVBoxLayout(custom_group);
    auto* tip = new QLabel(QStringLiteral("可自行增加欄位，例如：境界、靈根、好感度、生日、職業。"));
    tip->setWordWrap(true);
    custom_box->addWidget(tip);
    custom_layout_ = new QVBoxLayout;
    custom_box->addLayout(custom_layout_);
    add_field_button = new QPushButton(QStringLiteral("＋ 增加一格"));
    custom_box->addWidget(add_field_button);
    form->addRow(custom_group);
    connect(add_field_button, &QPushButton::clicked, this, [this] {
        // add_custom_field returns false at the cap. Only this button reports that; loading the
        // existing pairs below ignores the result.
        if (!add_custom_field())
            prompter().information(this, QStringLiteral("已達上限"),
                                   QStringLiteral("每位人物最多可增加 ") + QString::number(MAX_CUSTOM_FIELDS) +
                                       QStringLiteral(" 個自訂欄位。"));
    });
    // Existing pairs become rows in their stored order.
    if (character)
        for (const auto& [label, value] : character->custom_fields) add_custom_field(label, value);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);

    QHBoxLayout* buttons = save_cancel_row(save_button, cancel_button);
    connect(save_button, &QPushButton::clicked, this, &CharacterDialog::try_accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addLayout(buttons);
}

bool CharacterDialog::add_custom_field(const QString& label, const QString& value) {
    // The cap counts rows, including ones still left empty.
    if (custom_rows_.size() >= MAX_CUSTOM_FIELDS) return false;
    CustomRow row;
    row.row = new QWidget;
    auto* layout = new QHBoxLayout(row.row);
    layout->setContentsMargins(0, 0, 0, 0);
    row.label = new QLineEdit(label);
    row.label->setPlaceholderText(QStringLiteral("欄位名稱，例如：境界"));
    row.value = new QLineEdit(value);
    row.value->setPlaceholderText(QStringLiteral("欄位內容，例如：築基後期"));
    row.remove = new QPushButton(QStringLiteral("移除"));
    layout->addWidget(row.label, 2);
    layout->addWidget(row.value, 3);
    layout->addWidget(row.remove);
    QWidget* widget = row.row;
    // The row's widget pointer is captured, not its index. Indices shift as rows are removed, but
    // the widget stays a stable key for remove_custom_row.
    connect(row.remove, &QPushButton::clicked, this, [this, widget] { remove_custom_row(widget); });
    custom_layout_->addWidget(row.row);
    custom_rows_.append(row);
    return true;
}

void CharacterDialog::remove_custom_row(QWidget* row) {
    for (qsizetype i = 0; i < custom_rows_.size(); ++i) {
        if (custom_rows_[i].row != row) continue;
        custom_rows_.removeAt(i);
        // The row is hidden at once and deleted later, because the click comes from its own remove
        // button, which is still inside its signal when this runs.
        row->hide();
        row->deleteLater();
        // Only the first matching row is removed; a widget that is not found leaves the list
        // unchanged.
        return;
    }
}

QWidget* CharacterDialog::input(QString CharacterFields::*member) const {
    const qsizetype index = form_index(member);
    // Returns nullptr for a member without a form row. text_of then reads an empty string and
    // set_text_of does nothing.
    return index < 0 ? nullptr : inputs_[static_cast<size_t>(index)];
}

QString CharacterDialog::text_of(QString CharacterFields::*member) const {
    QWidget* widget = input(member);
    // qobject_cast on nullptr gives nullptr, so both casts fail and an unknown member reads as
    // empty.
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->text();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) return plain->toPlainText();
    return QString();
}

void CharacterDialog::set_text_of(QString CharacterFields::*member, const QString& text) {
    QWidget* widget = input(member);
    if (auto* line = qobject_cast<QLineEdit*>(widget)) line->setText(text);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) plain->setPlainText(text);
}

// Rows with both parts blank are skipped. A value without a label, or a trimmed label used twice
// such as "境界" and "境界 ", ends the check with the message shown to the user. The pairs are
// appended as the rows are read, so after a refusal they hold only the rows before it.
std::optional<QString> CharacterDialog::check_custom_rows(CustomFields& pairs) const {
    QSet<QString> labels;
    for (const CustomRow& row : custom_rows_) {
        const QString label = text::trimmed(row.label->text());
        const QString value = text::trimmed(row.value->text());
        if (label.isEmpty() && value.isEmpty()) continue;
        if (label.isEmpty()) return QStringLiteral("自訂欄位有內容但沒有欄位名稱。");
        if (labels.contains(label)) return QStringLiteral("自訂欄位名稱重複：") + label;
        labels.insert(label);
        pairs.append({label, value});
    }
    return std::nullopt;
}

Character CharacterDialog::result_character() const {
    Character::Init init;
    for (const CharacterFormField& field : CHARACTER_FORM_FIELDS) init.*field.member = text_of(field.member);
    CustomFields pairs;
    // The refusal message is not used here. try_accept runs the same check first, so on that path
    // the pairs are complete.
    check_custom_rows(pairs);
    init.custom_fields = pairs;
    init.character_id = character_id_;
    // The text fields go in as typed, untrimmed. Character's constructor still trims the name and
    // raises ValueError if it is blank.
    return Character(std::move(init));
}

void CharacterDialog::try_accept() {
    // The name is checked before the custom rows, so a missing name is reported first and focus
    // moves to its box.
    if (text::trimmed(text_of(&CharacterFields::name)).isEmpty()) {
        prompter().warning(this, QStringLiteral("資料未完成"), QStringLiteral("請輸入人物姓名。"));
        input(&CharacterFields::name)->setFocus();
        return;
    }
    CustomFields pairs;
    if (const std::optional<QString> refusal = check_custom_rows(pairs)) {
        prompter().warning(this, QStringLiteral("自訂欄位需要調整"), *refusal);
        return;
    }
    // save is an optional callback: returning false keeps the dialog open with all input as typed.
    // Without a callback the dialog accepts directly.
    if (save && !save(result_character())) return;
    accept();
}

#include "moc_character_dialog.cpp"
