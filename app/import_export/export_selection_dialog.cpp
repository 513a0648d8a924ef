/*
 * Builds the export choice dialog in one constructor pass. A scrolling page holds a chapter group
 * (select all, select none, a numbered range and a checkable list whose items carry chapter ids)
 * and a group of section check boxes that carry section keys. The accept and cancel buttons sit
 * below the scroll area. Every chapter starts ticked, available sections start ticked, and
 * unavailable ones are unticked and disabled. The bulk actions change check states with the list's
 * signals blocked and then call update_count once, while a single hand toggle reaches update_count
 * through itemChanged.
 */
#include "app/import_export/export_selection_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Dynamic property name under which each section box keeps its key. selected_sections reads the
// key back from it, not from the visible label.
const char* const SECTION_KEY = "section_key";

// Creates a parented button with an object name. The dialog keeps no member pointer to these
// buttons; the name is what findChild can locate them by.
QPushButton* named_button(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

}  // namespace

ExportSelectionDialog::ExportSelectionDialog(const NovelDocument& document,
                                             const QList<ExportSectionAvailability>& available_sections,
                                             QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("選擇小說匯出內容"));
    resize(720, 560);
    setMinimumSize(620, 420);

    // Only the intro, the two groups and the note scroll. The accept and cancel row sits in the
    // outer layout below, so it stays visible when the page grows tall.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scroll_area"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);

    auto* intro = new QLabel(QStringLiteral("勾選要匯出的章節，也可一起附加大綱、人物、世界觀、物品、地圖與關係資料。"), content);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    const int chapter_count = static_cast<int>(document.chapters.size());
    auto* chapter_group = new QGroupBox(QStringLiteral("章節範圍"), content);
    auto* chapter_layout = new QVBoxLayout(chapter_group);
    auto* buttons_row = new QHBoxLayout;
    auto* select_all = named_button(QStringLiteral("全選章節"), QStringLiteral("select_all_button"), chapter_group);
    auto* select_none = named_button(QStringLiteral("取消全選"), QStringLiteral("select_none_button"), chapter_group);
    count_label_ = new QLabel(chapter_group);
    count_label_->setObjectName(QStringLiteral("count_label"));
    buttons_row->addWidget(select_all);
    buttons_row->addWidget(select_none);
    buttons_row->addStretch(1);
    buttons_row->addWidget(count_label_);
    chapter_layout->addLayout(buttons_row);

    auto* range_row = new QHBoxLayout;
    // The spin boxes need a non-empty range even for a novel with no chapters. With 0 chapters
    // both run from 1 to 1, and select_range then finds no item to tick. With 12 chapters they
    // start at 1 and 12.
    const int last = std::max(1, chapter_count);
    range_start_ = new QSpinBox(chapter_group);
    range_start_->setObjectName(QStringLiteral("range_start"));
    range_start_->setRange(1, last);
    range_start_->setValue(1);
    range_end_ = new QSpinBox(chapter_group);
    range_end_->setObjectName(QStringLiteral("range_end"));
    range_end_->setRange(1, last);
    range_end_->setValue(last);
    auto* select_range_button = named_button(QStringLiteral("只選此範圍"), QStringLiteral("select_range_button"), chapter_group);
    range_row->addWidget(new QLabel(QStringLiteral("快速選擇：第"), chapter_group));
    range_row->addWidget(range_start_);
    range_row->addWidget(new QLabel(QStringLiteral("章到第"), chapter_group));
    range_row->addWidget(range_end_);
    range_row->addWidget(new QLabel(QStringLiteral("章"), chapter_group));
    range_row->addWidget(select_range_button);
    range_row->addStretch(1);
    chapter_layout->addLayout(range_row);

    chapter_list_ = new QListWidget(chapter_group);
    chapter_list_->setObjectName(QStringLiteral("chapter_list"));
    // Items are numbered from 1 in document order, matching the spin box positions. The chapter id
    // goes in Qt::UserRole, so the selection comes back by id, not by title.
    for (int i = 0; i < chapter_count; ++i) {
        const Chapter& chapter = document.chapters.at(i);
        auto* item = new QListWidgetItem(QString::number(i + 1) + QStringLiteral(". ") + chapter.title, chapter_list_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        item->setData(Qt::UserRole, chapter.chapter_id);
    }
    chapter_layout->addWidget(chapter_list_);
    layout->addWidget(chapter_group, 1);

    auto* section_group = new QGroupBox(QStringLiteral("一併匯出的小說資料"), content);
    auto* section_layout = new QVBoxLayout(section_group);
    for (const ExportSectionAvailability& section : available_sections) {
        auto* box = new QCheckBox(section.label, section_group);
        box->setObjectName(QStringLiteral("section_") + section.key);
        box->setProperty(SECTION_KEY, section.key);
        box->setChecked(section.available);
        box->setEnabled(section.available);
        if (!section.available) box->setToolTip(QStringLiteral("目前新書尚未建立這項資料"));
        section_layout->addWidget(box);
        section_boxes_.append(box);
    }
    layout->addWidget(section_group);

    auto* note = new QLabel(QStringLiteral("TXT、Markdown 與 Word 會附上可閱讀的資料區；JSON 會保存完整結構化資料。"), content);
    note->setObjectName(QStringLiteral("format_note"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #666;"));
    layout->addWidget(note);
    scroll->setWidget(content);

    auto* accept_button = named_button(QStringLiteral("確定匯出"), QStringLiteral("accept_button"), this);
    auto* reject_button = named_button(QStringLiteral("取消"), QStringLiteral("reject_button"), this);
    // Makes Enter accept the dialog.
    accept_button->setDefault(true);
    auto* dialog_buttons = new QHBoxLayout;
    dialog_buttons->addStretch(1);
    dialog_buttons->addWidget(accept_button);
    dialog_buttons->addWidget(reject_button);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(scroll, 1);
    outer->addLayout(dialog_buttons);

    connect(select_all, &QPushButton::clicked, this, [this] { set_all_checked(true); });
    connect(select_none, &QPushButton::clicked, this, [this] { set_all_checked(false); });
    connect(select_range_button, &QPushButton::clicked, this, &ExportSelectionDialog::select_range);
    // itemChanged keeps the count current for single clicks. Bulk changes block this signal and
    // call update_count themselves.
    connect(chapter_list_, &QListWidget::itemChanged, this, &ExportSelectionDialog::update_count);
    connect(accept_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(reject_button, &QPushButton::clicked, this, &QDialog::reject);
    // Sets the first label, such as 12 of 12 chapters. The items were created before this
    // connection, so no signal has updated it yet.
    update_count();
}

QStringList ExportSelectionDialog::selected_chapter_ids() const {
    QStringList ids;
    for (int i = 0; i < chapter_list_->count(); ++i) {
        const QListWidgetItem* item = chapter_list_->item(i);
        if (item->checkState() == Qt::Checked) ids.append(item->data(Qt::UserRole).toString());
    }
    return ids;
}

QStringList ExportSelectionDialog::selected_sections() const {
    QStringList keys;
    for (const QCheckBox* box : section_boxes_) {
        // The isEnabled test keeps an unavailable section out of the result. With the
        // constructor's settings, a disabled box is also unchecked.
        if (box->isEnabled() && box->isChecked()) keys.append(box->property(SECTION_KEY).toString());
    }
    return keys;
}

// The inner scope ends the QSignalBlocker before update_count runs. Without the block, each item's
// change would trigger a full recount of the list.
void ExportSelectionDialog::set_all_checked(bool checked) {
    {
        // One count update at the end instead of one per item.
        const QSignalBlocker blocker(chapter_list_);
        for (int i = 0; i < chapter_list_->count(); ++i)
            chapter_list_->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    update_count();
}

void ExportSelectionDialog::select_range() {
    // The ends may be entered in either order: start 8 and end 3 select chapters 3 to 8.
    const int first = std::min(range_start_->value(), range_end_->value());
    const int last = std::max(range_start_->value(), range_end_->value());
    {
        const QSignalBlocker blocker(chapter_list_);
        for (int i = 0; i < chapter_list_->count(); ++i) {
            const int position = i + 1;
            // Items outside the range are unticked, so the range replaces the selection rather
            // than adding to it.
            chapter_list_->item(i)->setCheckState(position >= first && position <= last ? Qt::Checked : Qt::Unchecked);
        }
    }
    update_count();
}

// Recounts with a full pass over the list on each call.
void ExportSelectionDialog::update_count() {
    int ticked = 0;
    for (int i = 0; i < chapter_list_->count(); ++i) {
        if (chapter_list_->item(i)->checkState() == Qt::Checked) ++ticked;
    }
    count_label_->setText(QStringLiteral("已選 ") + QString::number(ticked) + QStringLiteral("／") +
                          QString::number(chapter_list_->count()) + QStringLiteral(" 章"));
}

#include "moc_export_selection_dialog.cpp"
