/*
 * Builds a modal form for one map entry and turns its inputs back into a MapEntry. The constructor
 * takes the kind, centre and id from the given entry when there is one, and otherwise from its
 * arguments and a fresh id. It fills the inputs from that entry or from the kind's defaults. The
 * colour lives in color_, written only through set_color and read by result_entry. "儲存" runs
 * try_accept, which builds the entry, lets MapEntry's own checks refuse it, passes it to the save
 * callback, and closes the form only after both succeed.
 */
#include "app/map_editor/map_entry_dialog.h"

#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/ui/prompter.h"

#include <QColor>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// A spin box over MapEntry's size range; QSpinBox clamps a start value outside that range to the
// nearest end.
QSpinBox* map_size_spin(int value) {
    auto* spin = new QSpinBox;
    spin->setRange(static_cast<int>(MapEntry::MIN_SIZE), static_cast<int>(MapEntry::MAX_SIZE));
    spin->setValue(value);
    return spin;
}

}  // namespace

// When entry is set, the kind, x and y arguments are ignored, and the entry's own id is kept
// instead of a new one.
MapEntryDialog::MapEntryDialog(const QString& kind, double x, double y, const std::optional<MapEntry>& entry,
                               QWidget* parent)
    : QDialog(parent),
      kind_(entry ? entry->kind : kind),
      x_(entry ? entry->x : x),
      y_(entry ? entry->y : y),
      entry_(entry),
      entry_id_(entry ? entry->entry_id : new_id()) {
    const QString label = MapEntry::kind_label(kind_);
    setWindowTitle((entry ? QStringLiteral("編輯") : QStringLiteral("新增")) + label);
    resize(520, 520);

    // A kind missing from DEFAULTS falls back to 120 by 80 and the default colour.
    const MapKindDefaults defaults = MapEntry::DEFAULTS.value(kind_, {120, 80, MapEntry::DEFAULT_COLOR});
    kind_label = new QLabel(label);
    name_edit = new QLineEdit(entry ? entry->name : QString());
    affiliation_edit = new QLineEdit(entry ? entry->affiliation : QString());
    affiliation_edit->setPlaceholderText(QStringLiteral("例如：北境王國、自由商會"));
    color_button = new QPushButton;
    // Sizes are shown as whole numbers: a stored fraction is cut.
    width_spin = map_size_spin(static_cast<int>(entry ? entry->width : defaults.width));
    height_spin = map_size_spin(static_cast<int>(entry ? entry->height : defaults.height));
    if (kind_ == MapEntry::CITY) {
        // Narrowing after the start values clamps a larger stored city to the city's limit.
        width_spin->setMaximum(MAX_CITY_SIZE);
        height_spin->setMaximum(MAX_CITY_SIZE);
    }
    description_edit = new QPlainTextEdit(entry ? entry->description : QString());
    // Must follow the creation of color_button, since set_color writes onto that button.
    set_color(entry ? entry->color : defaults.color);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("類型"), kind_label);
    form->addRow(QStringLiteral("名稱（必填）"), name_edit);
    form->addRow(QStringLiteral("隸屬／控制勢力"), affiliation_edit);
    form->addRow(QStringLiteral("顏色"), color_button);
    form->addRow(QStringLiteral("分布寬度"), width_spin);
    form->addRow(QStringLiteral("分布高度"), height_spin);
    form->addRow(QStringLiteral("地圖說明"), description_edit);

    save_button = new QPushButton(QStringLiteral("儲存"));
    cancel_button = new QPushButton(QStringLiteral("取消"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addLayout(buttons);

    connect(color_button, &QPushButton::clicked, this, &MapEntryDialog::choose_color);
    connect(save_button, &QPushButton::clicked, this, &MapEntryDialog::try_accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

// color_ is the value result_entry stores; the button shows the same string as its text and as its
// background.
void MapEntryDialog::set_color(const QString& color) {
    color_ = color;
    color_button->setText(color);
    color_button->setStyleSheet(QStringLiteral("background-color: %1; color: white; font-weight: 600;").arg(color));
}

void MapEntryDialog::choose_color() {
    const std::optional<QColor> chosen =
        prompter().get_color(this, QStringLiteral("選擇地圖顏色"), QColor(color_));
    // A cancelled or invalid choice keeps the current colour; a chosen one is stored upper-cased,
    // so "#ff8800" becomes "#FF8800".
    if (chosen && chosen->isValid()) set_color(chosen->name(QColor::HexRgb).toUpper());
}

// Reads the widgets as they are at the call, so each call reflects the latest input; created_at is
// copied only when an entry is being edited.
MapEntry MapEntryDialog::result_entry() const {
    MapEntry::Init init;
    init.kind = kind_;
    init.name = name_edit->text();
    init.x = x_;
    init.y = y_;
    init.width = width_spin->value();
    init.height = height_spin->value();
    init.color = color_;
    init.affiliation = affiliation_edit->text();
    init.description = description_edit->toPlainText();
    init.entry_id = entry_id_;
    if (entry_) init.created_at = entry_->created_at;
    return MapEntry(std::move(init));
}

// Held in an optional because the entry exists only once MapEntry's constructor inside the try
// succeeds; a ValueError shows its message and returns, so the form stays open with the input.
void MapEntryDialog::try_accept() {
    std::optional<MapEntry> entry;
    try {
        entry = result_entry();
    } catch (const ValueError& error) {
        prompter().warning(this, QStringLiteral("資料未完成"), error.message());
        return;
    }
    if (save && !save(*entry)) return;
    accept();
}

#include "moc_map_entry_dialog.cpp"
