#pragma once
// The modal form that adds or edits one node of the relationship graph, optionally linked to a
// character record. "儲存" checks the input and hands the node to the page's save; the form closes
// only when that save succeeded, so a refusal or a failed save never loses what the author typed.
#include "app/characters/character.h"
#include "app/relationship_graph/relationship_graph_records.h"

#include <QDialog>
#include <QList>

#include <functional>
#include <optional>

class ColorButtonWidget;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class CharacterNodeDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString FREE_NODE_ENTRY = QStringLiteral("自訂／尚未建立的人物");

    // A new node at (x, y), or, with `node`, that node at (x, y). The characters are offered in
    // store order.
    CharacterNodeDialog(const QList<Character>& characters, double x, double y,
                        const std::optional<CharacterNode>& node = std::nullopt, QWidget* parent = nullptr);

    // The node of the inputs: a new node keeps the id given when the form opened; an edited one
    // keeps its id and creation time and is touched. Raises the record's ValueError.
    CharacterNode result_node() const;

    // Given the checked result; true when it was saved. When unset, "儲存" simply accepts.
    std::function<bool(const CharacterNode&)> save;
    // "儲存": the record's checks ("資料未完成" on a refusal), then the save.
    void try_accept();

    QComboBox* character_box = nullptr;  // item data: the character id, empty for a free node
    QLineEdit* name_edit = nullptr;
    QLineEdit* role_edit = nullptr;
    ColorButtonWidget* color_button = nullptr;
    QPlainTextEdit* notes_edit = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    void character_chosen(int index);

    QList<Character> characters_;
    double x_;
    double y_;
    std::optional<CharacterNode> node_;
    QString new_node_id_;
};
