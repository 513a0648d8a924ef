/*
 * Builds the node form, whose combo box lists a free entry first and then each character in the
 * order given, so combo index i stands for characters_[i - 1]. Editing fills the texts from the
 * node, and choosing a character later overwrites the name and role with that record's. On 儲存,
 * try_accept builds the node through result_node: a refusal by the record shows a warning and
 * leaves the form open. Otherwise it calls save and accepts only when save is unset or returns
 * true.
 */
#include "app/relationship_graph/character_node_dialog.h"

#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/relationship_graph/color_button_widget.h"
#include "app/ui/prompter.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int NODE_DIALOG_WIDTH = 520;
constexpr int NODE_DIALOG_HEIGHT = 430;

// The combo text for a character: the name alone, or the name followed by its alias in full-width
// brackets, so name A with alias B gives A（B）.
QString node_dialog_entry(const Character& character) {
    if (character.alias.isEmpty()) return character.name;
    return character.name + QStringLiteral("（") + character.alias + QStringLiteral("）");
}

}  // namespace

// new_node_id_ is drawn once here, so every 儲存 attempt for a new node carries the same id.
CharacterNodeDialog::CharacterNodeDialog(const QList<Character>& characters, double x, double y,
                                         const std::optional<CharacterNode>& node, QWidget* parent)
    : QDialog(parent), characters_(characters), x_(x), y_(y), node_(node), new_node_id_(new_id()) {
    setWindowTitle(node ? QStringLiteral("編輯人物節點") : QStringLiteral("加入人物節點"));
    resize(NODE_DIALOG_WIDTH, NODE_DIALOG_HEIGHT);

    character_box = new QComboBox;
    // Item 0 carries an empty id, which result_node stores as the character_id of a free node.
    character_box->addItem(FREE_NODE_ENTRY, QString());
    for (const Character& character : characters_) character_box->addItem(node_dialog_entry(character), character.character_id);
    name_edit = new QLineEdit;
    role_edit = new QLineEdit;
    role_edit->setPlaceholderText(QStringLiteral("例如：主角、北境將軍、神祕旅人"));
    color_button = new ColorButtonWidget(node ? node->color : CharacterNode::DEFAULT_COLOR,
                                         QStringLiteral("選擇人物節點顏色"));
    notes_edit = new QPlainTextEdit;

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("連結人物資料"), character_box);
    form->addRow(QStringLiteral("顯示名稱（必填）"), name_edit);
    form->addRow(QStringLiteral("角色定位"), role_edit);
    form->addRow(QStringLiteral("節點顏色"), color_button);
    form->addRow(QStringLiteral("關係圖備註"), notes_edit);
    save_button = new QPushButton(QStringLiteral("儲存"));
    cancel_button = new QPushButton(QStringLiteral("取消"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    if (node) {
        // The node's own texts are shown, whatever its character's record says now.
        const int index = character_box->findData(node->character_id);
        // A node without a character, or whose character is no longer listed, falls back to the
        // free entry.
        character_box->setCurrentIndex(node->character_id.isEmpty() || index < 0 ? 0 : index);
        name_edit->setText(node->name);
        role_edit->setText(node->subtitle);
        notes_edit->setPlainText(node->notes);
    }
    // Connected only after the node's texts are filled, so selecting the saved character above
    // does not run character_chosen and replace them.
    connect(character_box, &QComboBox::currentIndexChanged, this, &CharacterNodeDialog::character_chosen);
    connect(save_button, &QPushButton::clicked, this, &CharacterNodeDialog::try_accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

void CharacterNodeDialog::character_chosen(int index) {
    // Index 0 is the free entry and leaves the texts as typed; -1 (no selection) and out-of-range
    // indices also change nothing.
    if (index <= 0 || index > characters_.size()) return;
    const Character& character = characters_[index - 1];
    name_edit->setText(character.name);
    role_edit->setText(character.role);
}

CharacterNode CharacterNodeDialog::result_node() const {
    CharacterNode::Init init;
    init.character_id = character_box->currentData().toString();
    init.name = name_edit->text();
    init.subtitle = role_edit->text();
    init.x = x_;
    init.y = y_;
    init.color = color_button->color();
    init.notes = notes_edit->toPlainText();
    // An edited node keeps its id and creation time; a new node reuses the id drawn when the form
    // opened.
    if (node_) {
        init.node_id = node_->node_id;
        init.created_at = node_->created_at;
    } else {
        init.node_id = new_node_id_;
    }
    // Building the record may raise ValueError, which try_accept turns into a warning.
    CharacterNode result(std::move(init));
    if (node_) result.touch();
    return result;
}

void CharacterNodeDialog::try_accept() {
    // Held in an optional because result_node may throw before anything is assigned.
    std::optional<CharacterNode> node;
    try {
        node = result_node();
    } catch (const ValueError& error) {
        prompter().warning(this, QStringLiteral("資料未完成"), error.message());
        return;
    }
    // A failed save returns without accepting, so the form stays open with the inputs intact.
    if (save && !save(*node)) return;
    accept();
}

#include "moc_character_node_dialog.cpp"
