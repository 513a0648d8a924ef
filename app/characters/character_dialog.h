#pragma once
// The modal form that creates or edits one character, its custom fields included. "儲存" checks
// the input and hands the character to the page's save; the form closes only when that save
// succeeded, so a failed save never loses what the author typed.
#include "app/characters/character.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The text fields in the order the form and the page's details show them: the six one-line
// fields first (tags among them), then the nine long texts.
struct CharacterFormField {
    QString CharacterFields::*member;
    QString label;
    bool multi_line;
};
extern const std::array<CharacterFormField, 15> CHARACTER_FORM_FIELDS;

class CharacterDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MAX_CUSTOM_FIELDS = Character::MAX_CUSTOM_FIELDS;

    // No character: a new record (it gets its id now, kept however often the result is built).
    explicit CharacterDialog(const std::optional<Character>& character = std::nullopt, QWidget* parent = nullptr);

    // Adds one custom row (none past the fiftieth); false when the form already holds fifty.
    bool add_custom_field(const QString& label = QString(), const QString& value = QString());
    // The character of the inputs: every text as typed, name and custom pairs normalised by the
    // record, the edited record's id kept. Raises ValueError for a blank name.
    Character result_character() const;

    // Given the checked result; true when it was saved. When unset, "儲存" simply accepts.
    std::function<bool(const Character&)> save;

    // The input of a text field (a QLineEdit or a QPlainTextEdit).
    QWidget* input(QString CharacterFields::*member) const;
    QString text_of(QString CharacterFields::*member) const;
    void set_text_of(QString CharacterFields::*member, const QString& text);

    struct CustomRow {
        QWidget* row = nullptr;
        QLineEdit* label = nullptr;
        QLineEdit* value = nullptr;
        QPushButton* remove = nullptr;
    };
    const QList<CustomRow>& custom_rows() const { return custom_rows_; }

    QPushButton* add_field_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

    // "儲存": the checks, then the save; stays open on every refusal or failure.
    void try_accept();

private:
    // The custom pairs of the rows, or the message that refuses them.
    std::optional<QString> check_custom_rows(CustomFields& pairs) const;
    void remove_custom_row(QWidget* row);

    QString character_id_;
    std::array<QWidget*, 15> inputs_{};
    QVBoxLayout* custom_layout_ = nullptr;
    QList<CustomRow> custom_rows_;
};
