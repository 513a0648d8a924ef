/*
 * Builds the writing display row: two checkable toggles followed by a hidden group of font, size,
 * spacing and width controls, laid out left to right and closed by a stretch. The static helpers
 * bring stored or typed values into the ranges the controls accept. The show_ methods put such
 * values back into the controls with their signals blocked, so an owner can load saved preferences
 * without its own change handlers firing. The only connection made here ties the display toggle to
 * expanding the group; the owner connects every other control's signal itself.
 */
#include "app/chapters/desk/writing_display_row.h"

#include <QComboBox>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>

namespace {

// Sets caption, tooltip and object name in one call; the name is read as Latin-1 because every
// caller passes a plain ASCII literal.
QPushButton* make_button(const QString& text, const QString& tooltip, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setToolTip(tooltip);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace

WritingDisplayRow::WritingDisplayRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    display_toggle = make_button(QStringLiteral("顯示設定"), QStringLiteral("展開字體、大小、行距與正文寬度設定"),
                                 "display_settings_toggle", this);
    display_toggle->setCheckable(true);
    focus_toggle = make_button(QStringLiteral("專注模式"), QStringLiteral("隱藏清單與輔助欄位，只保留正文書寫"),
                               "focus_mode_toggle", this);
    focus_toggle->setCheckable(true);

    controls_group = new QWidget(this);
    controls_group->setObjectName(QStringLiteral("display_controls_group"));
    auto* group = new QHBoxLayout(controls_group);
    group->setContentsMargins(0, 0, 0, 0);

    font_box = new QFontComboBox(controls_group);
    font_box->setObjectName(QStringLiteral("writing_font_box"));
    font_box->setMaximumWidth(190);
    font_box->setToolTip(QStringLiteral("選擇正文書寫與閱讀使用的字體"));
    smaller_button = make_button(QStringLiteral("A−"), QStringLiteral("縮小正文顯示字體"), "font_smaller_button", controls_group);
    size_box = new QSpinBox(controls_group);
    size_box->setObjectName(QStringLiteral("font_size_box"));
    // The spin box refuses values outside MIN_FONT_SIZE..MAX_FONT_SIZE (10..32), the same bounds
    // clamp_font_size uses, so any clamped size fits without being cut again.
    size_box->setRange(MIN_FONT_SIZE, MAX_FONT_SIZE);
    size_box->setValue(FIRST_FONT_SIZE);
    size_box->setSuffix(QStringLiteral(" pt"));
    size_box->setToolTip(QStringLiteral("只調整書寫畫面的字體大小，不會改變小說內容"));
    larger_button = make_button(QStringLiteral("A＋"), QStringLiteral("放大正文顯示字體"), "font_larger_button", controls_group);
    spacing_box = new QSpinBox(controls_group);
    spacing_box->setObjectName(QStringLiteral("line_spacing_box"));
    spacing_box->setRange(MIN_LINE_SPACING, MAX_LINE_SPACING);
    // The arrows move by 10 percentage points, e.g. 130 to 140, while a typed value between steps
    // such as 135 is still accepted inside 100..220.
    spacing_box->setSingleStep(10);
    spacing_box->setValue(FIRST_LINE_SPACING);
    spacing_box->setSuffix(QStringLiteral(" %"));
    spacing_box->setToolTip(QStringLiteral("調整正文行距，不會修改正文文字"));
    width_box = new QComboBox(controls_group);
    width_box->setObjectName(QStringLiteral("editor_width_box"));
    // The item data is the width that normalize_editor_width accepts, with 0 meaning no limit.
    // show_editor_width finds items by this data, so these four values must match the set in
    // normalize_editor_width.
    width_box->addItem(QStringLiteral("自動延伸"), 0);
    width_box->addItem(QStringLiteral("窄版 720"), 720);
    width_box->addItem(QStringLiteral("舒適 900"), 900);
    width_box->addItem(QStringLiteral("寬版 1100"), 1100);
    width_box->setToolTip(QStringLiteral("限制正文寬度，讓長時間閱讀更舒適"));
    reset_button = make_button(QStringLiteral("恢復預設"), QStringLiteral("恢復目前觀看模式的預設書寫設定"),
                               "reset_writing_preferences_button", controls_group);

    group->addWidget(new QLabel(QStringLiteral("字體"), controls_group));
    group->addWidget(font_box);
    group->addWidget(new QLabel(QStringLiteral("大小"), controls_group));
    group->addWidget(smaller_button);
    group->addWidget(size_box);
    group->addWidget(larger_button);
    group->addWidget(new QLabel(QStringLiteral("行距"), controls_group));
    group->addWidget(spacing_box);
    group->addWidget(new QLabel(QStringLiteral("版面"), controls_group));
    group->addWidget(width_box);
    group->addWidget(reset_button);
    // The group starts hidden and display_toggle starts unchecked, so the caption and the
    // visibility agree until the first toggle.
    controls_group->hide();

    row->addWidget(display_toggle);
    row->addWidget(focus_toggle);
    row->addWidget(controls_group);
    row->addStretch();

    // toggled also fires for setChecked, so checking the toggle from code expands or collapses the
    // group and swaps its caption just as a click does.
    connect(display_toggle, &QPushButton::toggled, this, &WritingDisplayRow::set_controls_expanded);
}

void WritingDisplayRow::set_controls_expanded(bool expanded) {
    controls_group->setVisible(expanded);
    display_toggle->setText(expanded ? QStringLiteral("收起顯示設定") : QStringLiteral("顯示設定"));
}

int WritingDisplayRow::clamp_font_size(int size) { return std::clamp(size, MIN_FONT_SIZE, MAX_FONT_SIZE); }

int WritingDisplayRow::clamp_line_spacing(int spacing) {
    return std::clamp(spacing, MIN_LINE_SPACING, MAX_LINE_SPACING);
}

int WritingDisplayRow::normalize_editor_width(const QVariant& width) {
    // Invalid, null or whitespace-only input means no limit: QVariant() or "  " gives 0 before any
    // parsing is tried.
    if (!width.isValid() || width.isNull() || width.toString().trimmed().isEmpty()) return 0;
    bool ok = false;
    // Parsing through the trimmed text lets an int variant 720 and a stored string " 720 " both
    // pass, while "abc" or 800 fall through to 900.
    const int value = width.toString().trimmed().toInt(&ok);
    if (ok && (value == 0 || value == 720 || value == 900 || value == 1100)) return value;
    return FALLBACK_EDITOR_WIDTH;
}

void WritingDisplayRow::show_font_family(const QString& family) {
    const QSignalBlocker blocker(font_box);
    font_box->setCurrentFont(QFont(family));
}

void WritingDisplayRow::show_font_size(int size) {
    const QSignalBlocker blocker(size_box);
    size_box->setValue(size);
}

void WritingDisplayRow::show_line_spacing(int spacing) {
    const QSignalBlocker blocker(spacing_box);
    spacing_box->setValue(spacing);
}

void WritingDisplayRow::show_editor_width(int width) {
    const QSignalBlocker blocker(width_box);
    // findData returns -1 for a width that is not an item; max turns that into index 0, the "自動延伸"
    // item, so an unnormalized width such as 800 shows as no limit instead of keeping the previous
    // selection.
    width_box->setCurrentIndex(std::max(0, width_box->findData(width)));
}

#include "moc_writing_display_row.cpp"
