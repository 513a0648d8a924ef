#pragma once
// The modal form that adds or edits one relation line between two nodes of the graph. "儲存" checks
// the input and hands the relation to the page's save; the form closes only when that save
// succeeded, so a refusal or a failed save never loses what the author typed.
#include "app/relationship_graph/relationship_graph_records.h"

#include <QDialog>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

class ColorButtonWidget;
class QComboBox;
class QPlainTextEdit;
class QPushButton;

class CharacterRelationDialog : public QDialog {
    Q_OBJECT
public:
    // The relation words offered (the author may type another).
    static const QStringList COMMON_RELATIONS;

    // The nodes are offered in the page's order as person A and person B. A new relation starts
    // with `source_node_id` as person A when it is listed, else with the first node.
    CharacterRelationDialog(const QList<CharacterNode>& nodes, const std::optional<CharacterRelation>& relation = std::nullopt,
                            const QString& source_node_id = QString(), QWidget* parent = nullptr);

    // The relation of the inputs, the type as typed: a new relation keeps the id given when the
    // form opened; an edited one keeps its id and creation time and is touched. Raises the
    // record's ValueError.
    CharacterRelation result_relation() const;

    // Given the checked result; true when it was saved. When unset, "儲存" simply accepts.
    std::function<bool(const CharacterRelation&)> save;
    // "儲存": the record's checks ("資料未完成" on a refusal), then the save.
    void try_accept();

    QComboBox* source_box = nullptr;  // item data: the node id
    QComboBox* target_box = nullptr;
    QComboBox* type_box = nullptr;       // editable
    QComboBox* direction_box = nullptr;  // item data: the direction
    ColorButtonWidget* color_button = nullptr;
    QPlainTextEdit* description_edit = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    std::optional<CharacterRelation> relation_;
    QString new_relation_id_;
};
