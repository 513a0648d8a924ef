#pragma once
// The modal form that adds or edits one entry of the article database. "儲存" builds the entry
// from the form and hands it to the page's save; the form closes only when that save succeeded,
// so a refused or failed save never loses what the author typed.
#include "app/style_library/style_reference.h"

#include <QDialog>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class StyleReferenceDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int CRAFT_CARD_HEIGHT = 90;

    // No reference: a new entry, with `source_type` preselected (and, for the author's own work,
    // the permission already confirmed).
    explicit StyleReferenceDialog(const std::optional<StyleReference>& reference = std::nullopt,
                                  const QString& source_type = StyleReference::EXTERNAL_AUTHOR,
                                  QWidget* parent = nullptr);

    // The entry of the form. An article without craft cards, or without style traits, gets the
    // writing fingerprint of the article in every blank one. Categories and tags are split at
    // "，" "、" ";" "；" "," and line breaks. An edited entry keeps its id and creation time and is
    // touched; it has no source key, so an edited mirrored chapter no longer follows its chapter.
    // ValueError with the record's message when the entry cannot be made.
    StyleReference result_reference() const;

    // Given the checked result; true when it was saved. When unset, "儲存" simply accepts.
    std::function<bool(const StyleReference&)> save;

    // "儲存": the entry, then the save; a refused entry shows "資料未完成" and the form stays open.
    void try_accept();

    QComboBox* source_type_combo = nullptr;
    QComboBox* guidance_mode_combo = nullptr;
    QLineEdit* author_edit = nullptr;
    QLineEdit* book_title_edit = nullptr;
    QLineEdit* genre_edit = nullptr;
    QLineEdit* categories_edit = nullptr;
    QLineEdit* tags_edit = nullptr;
    QLineEdit* source_edit = nullptr;
    QPlainTextEdit* style_traits_edit = nullptr;
    QPlainTextEdit* excerpt_edit = nullptr;
    QPlainTextEdit* article_edit = nullptr;
    // By craft key.
    QHash<QString, QPlainTextEdit*> craft_edits;
    QPlainTextEdit* notes_edit = nullptr;
    QCheckBox* enabled_check = nullptr;
    QCheckBox* permission_check = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    void fill(const StyleReference& reference);

    std::optional<StyleReference> editing_;
    // A new entry's id, fixed when the form opens, so that a retried save adds one entry.
    QString new_reference_id_;
};
