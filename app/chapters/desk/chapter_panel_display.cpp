// Writing display preferences and the focus mode of ChapterPanel. They change only how the
// content editor looks, never the text.
#include "app/chapters/desk/chapter_panel.h"

#include "app/chapters/desk/writing_display_row.h"
#include "app/common/text.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

QString ChapterPanel::set_writing_font_family(const QString& family, bool notify) {
    QString applied = text::trimmed(family);
    if (applied.isEmpty()) applied = QApplication::font().family();
    display_row_->show_font_family(applied);
    QFont font = content_edit_->font();
    font.setFamily(applied);
    content_edit_->setFont(font);
    if (notify) emit writing_font_family_changed(applied);
    return applied;
}

int ChapterPanel::set_writing_font_size(int size, bool notify) {
    const int applied = WritingDisplayRow::clamp_font_size(size);
    display_row_->show_font_size(applied);
    QFont font = content_edit_->font();
    font.setPointSize(applied);
    content_edit_->setFont(font);
    if (notify) emit writing_font_size_changed(applied);
    return applied;
}

int ChapterPanel::set_writing_line_spacing(int spacing, bool notify) {
    const int applied = WritingDisplayRow::clamp_line_spacing(spacing);
    display_row_->show_line_spacing(applied);
    // The text already carries a spacing it was given; applying it again would only cost the undo
    // history (see apply_line_spacing), e.g. on every switch of the theme.
    const bool changed = line_spacing_ != applied;
    line_spacing_ = applied;
    if (changed) apply_line_spacing();
    if (notify) emit writing_line_spacing_changed(applied);
    return applied;
}

int ChapterPanel::set_writing_editor_width(const QVariant& width, bool notify) {
    const int applied = WritingDisplayRow::normalize_editor_width(width);
    display_row_->show_editor_width(applied);
    content_edit_->setMaximumWidth(applied == 0 ? QWIDGETSIZE_MAX : applied);
    if (notify) emit writing_editor_width_changed(applied);
    return applied;
}

void ChapterPanel::set_writing_preferences(const QString& font_family, int font_size, int line_spacing,
                                           const QVariant& editor_width) {
    set_writing_font_family(font_family);
    set_writing_font_size(font_size);
    set_writing_line_spacing(line_spacing);
    set_writing_editor_width(editor_width);
}

int ChapterPanel::adjust_writing_font_size(int amount) {
    return set_writing_font_size(display_row_->size_box->value() + amount, true);
}

// The remembered spacing goes into every block of the content, which a new text brings anew; the
// change of formatting is not an edit, and the cursor and scroll position stay where they were.
// Nor may it be an undo step: an Undo would take the formatting back as a change of the content,
// mark the chapter edited and save it. Qt records every format change while undo is enabled, and
// disabling undo clears the history, so a change of spacing costs the editor's undo history (a
// freshly loaded chapter has none yet).
void ChapterPanel::apply_line_spacing() {
    if (!line_spacing_) return;
    const bool was_loading = loading_editor_;
    loading_editor_ = true;
    const QTextCursor cursor = content_edit_->textCursor();
    const int scroll = content_edit_->verticalScrollBar()->value();
    QTextCursor whole(content_edit_->document());
    whole.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(*line_spacing_, QTextBlockFormat::ProportionalHeight);
    QTextDocument* text = content_edit_->document();
    text->setUndoRedoEnabled(false);
    whole.mergeBlockFormat(format);
    text->setUndoRedoEnabled(true);
    content_edit_->setTextCursor(cursor);
    content_edit_->verticalScrollBar()->setValue(scroll);
    loading_editor_ = was_loading;
}

QList<QWidget*> ChapterPanel::focus_widgets() const {
    return {list_column_,       summary_label_,  summary_edit_,     notes_label_,
            notes_edit_,        display_row_->display_toggle, display_row_->controls_group,
            reference_toggle_,  complete_button_,   ai_assist_button_, more_button_};
}

void ChapterPanel::set_focus_mode(bool enabled) {
    QPushButton* toggle = display_row_->focus_toggle;
    {
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(enabled);
    }
    toggle->setText(enabled ? QStringLiteral("退出專注") : QStringLiteral("專注模式"));
    if (enabled == focus_mode_) return;
    focus_mode_ = enabled;
    const QList<QWidget*> widgets = focus_widgets();
    if (enabled) {
        visible_before_focus_.clear();
        for (QWidget* widget : widgets) visible_before_focus_.insert(widget, !widget->isHidden());
        if (reference_toggle_->isChecked()) reference_toggle_->setChecked(false);  // closes the panel
        for (QWidget* widget : widgets) widget->hide();
        splitter_->setSizes({0, 1200, 0});
    } else {
        for (QWidget* widget : widgets) widget->setVisible(visible_before_focus_.value(widget, true));
        visible_before_focus_.clear();
        recovery_button_->hide();
        splitter_->setSizes({280, 950, 0});
    }
}
