#pragma once
// A read-only look at the current chapter or the whole novel, with its own font size and a copy
// button. It works on the caller's in-memory document and never writes anything.
#include "app/chapters/novel_document.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

class NovelPreviewDialog : public QDialog {
    Q_OBJECT
public:
    NovelPreviewDialog(const NovelDocument& document, const QString& current_chapter_id,
                       QWidget* parent = nullptr);

    // The chapter of the document with the current id; nullptr when there is none.
    const Chapter* current_chapter() const;

    // Renders the chosen scope into the view, updates the count and applies the font size.
    void refresh_preview();
    QString render_current_chapter() const;
    QString render_full_novel() const;
    // Applies the spin box's point size to the view only.
    void apply_font_size();
    // Puts the view's text on the clipboard; an empty view copies nothing.
    void copy_preview();

private:
    static QString render_chapter(const Chapter& chapter);

    NovelDocument document_;
    QString current_chapter_id_;

    QComboBox* scope_box_ = nullptr;
    QSpinBox* font_size_box_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QPlainTextEdit* preview_view_ = nullptr;
    QLabel* count_label_ = nullptr;
    QLabel* status_label_ = nullptr;
};
