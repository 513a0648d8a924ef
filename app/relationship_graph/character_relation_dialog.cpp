/*
 * Builds the relation form: both person boxes list the given nodes in order, with each node id as
 * item data. The type box is editable and seeded with COMMON_RELATIONS, and the direction box
 * carries BOTH, FORWARD or REVERSE as item data. An edited relation fills every field from its
 * record; a new one picks two different starting ends when it can. result_relation reads the boxes
 * into a record whose construction may raise ValueError, and try_accept shows that as a warning,
 * otherwise calls save and closes only when save is unset or returns true.
 */
#include "app/relationship_graph/character_relation_dialog.h"

#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/relationship_graph/color_button_widget.h"
#include "app/ui/prompter.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int RELATION_DIALOG_WIDTH = 520;
constexpr int RELATION_DIALOG_HEIGHT = 430;

}  // namespace

const QStringList CharacterRelationDialog::COMMON_RELATIONS = {
    QStringLiteral("家人"), QStringLiteral("朋友"), QStringLiteral("戀人"), QStringLiteral("盟友"), QStringLiteral("敵對"),
    QStringLiteral("師徒"), QStringLiteral("主從"), QStringLiteral("競爭"), QStringLiteral("同事"), QStringLiteral("合作"),
};

CharacterRelationDialog::CharacterRelationDialog(const QList<CharacterNode>& nodes,
                                                 const std::optional<CharacterRelation>& relation,
                                                 const QString& source_node_id, QWidget* parent)
    : QDialog(parent), relation_(relation), new_relation_id_(new_id()) {
    setWindowTitle(relation ? QStringLiteral("編輯人物關係") : QStringLiteral("建立人物關係"));
    resize(RELATION_DIALOG_WIDTH, RELATION_DIALOG_HEIGHT);

    source_box = new QComboBox;
    target_box = new QComboBox;
    for (const CharacterNode& node : nodes) {
        source_box->addItem(node.name, node.node_id);
        target_box->addItem(node.name, node.node_id);
    }
    type_box = new QComboBox;
    type_box->setEditable(true);
    type_box->addItems(COMMON_RELATIONS);
    direction_box = new QComboBox;
    // The item data is what result_relation stores as the direction.
    direction_box->addItem(QStringLiteral("雙向關係（A ↔ B）"), CharacterRelation::BOTH);
    direction_box->addItem(QStringLiteral("由人物 A 指向人物 B（A → B）"), CharacterRelation::FORWARD);
    direction_box->addItem(QStringLiteral("由人物 B 指向人物 A（A ← B）"), CharacterRelation::REVERSE);
    color_button = new ColorButtonWidget(relation ? relation->color : CharacterRelation::DEFAULT_COLOR,
                                         QStringLiteral("選擇關係線顏色"));
    description_edit = new QPlainTextEdit;

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("人物 A"), source_box);
    form->addRow(QStringLiteral("人物 B"), target_box);
    form->addRow(QStringLiteral("關係類型"), type_box);
    form->addRow(QStringLiteral("關係方向"), direction_box);
    form->addRow(QStringLiteral("線條顏色"), color_button);
    form->addRow(QStringLiteral("關係說明"), description_edit);
    save_button = new QPushButton(QStringLiteral("儲存"));
    cancel_button = new QPushButton(QStringLiteral("取消"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    if (relation) {
        // An end that is not listed leaves its box without a selection.
        source_box->setCurrentIndex(source_box->findData(relation->source_node_id));
        target_box->setCurrentIndex(target_box->findData(relation->target_node_id));
        type_box->setCurrentText(relation->relation_type);
        // An unknown direction falls back to item 0, the two-way entry.
        direction_box->setCurrentIndex(std::max(0, direction_box->findData(relation->direction)));
        description_edit->setPlainText(relation->description);
    } else if (!nodes.isEmpty()) {
        // An empty or unlisted source id gives -1, which is clamped to the first node.
        const int source = std::max(0, source_box->findData(source_node_id));
        source_box->setCurrentIndex(source);
        // Person B starts on another node: with A at index 1, B starts at index 0; with A at index
        // 0, B starts at index 1. With a single node both ends stay on it.
        if (nodes.size() >= 2) target_box->setCurrentIndex(source == 0 ? 1 : 0);
    }
    connect(save_button, &QPushButton::clicked, this, &CharacterRelationDialog::try_accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

CharacterRelation CharacterRelationDialog::result_relation() const {
    CharacterRelation::Init init;
    init.source_node_id = source_box->currentData().toString();
    init.target_node_id = target_box->currentData().toString();
    // currentText, so a typed word outside the list is kept as typed.
    init.relation_type = type_box->currentText();
    init.direction = direction_box->currentData().toString();
    init.color = color_button->color();
    init.description = description_edit->toPlainText();
    // An edited relation keeps its id and creation time; a new one reuses the id drawn when the
    // form opened.
    if (relation_) {
        init.relation_id = relation_->relation_id;
        init.created_at = relation_->created_at;
    } else {
        init.relation_id = new_relation_id_;
    }
    CharacterRelation result(std::move(init));
    if (relation_) result.touch();
    return result;
}

void CharacterRelationDialog::try_accept() {
    std::optional<CharacterRelation> relation;
    try {
        relation = result_relation();
    } catch (const ValueError& error) {
        prompter().warning(this, QStringLiteral("資料未完成"), error.message());
        return;
    }
    // A failed save returns without accepting, so the form stays open with the inputs intact.
    if (save && !save(*relation)) return;
    accept();
}

#include "moc_character_relation_dialog.cpp"
