#pragma once
// What the beat and foreshadow editors share: a required title, a scrolling form of text rows
// (one-line edits, or plain-text boxes at most 100 px high), and "儲存" / "取消". "儲存" refuses a
// blank title, then hands the record to the page's save; the editor closes only when that save
// succeeded, so a failed save never loses what the author typed.
#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class QFormLayout;
class QLineEdit;
class QPushButton;
class QWidget;

// One text row of an editor: its label, where the record keeps it, and its kind.
template <typename Fields>
struct StoryDialogTextRow {
    QString label;
    QString Fields::*member;
    bool multi_line;
    QString placeholder;  // multi-line rows only
};

class StoryRecordDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MULTI_LINE_MAX_HEIGHT = 100;

    // "儲存": the title check, then `store_result`; stays open on a refusal or a failed save.
    void try_accept();

    QLineEdit* title_edit = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

protected:
    StoryRecordDialog(const QString& window_title, const QSize& size, const QString& title_label,
                      QString missing_title_text, QWidget* parent);

    void add_row(const QString& label, QWidget* editor);
    // Adds one row per entry, in order, and gives their editors in the same order.
    template <typename Fields>
    std::vector<QWidget*> add_text_rows(const std::vector<StoryDialogTextRow<Fields>>& rows, const Fields* filled_from);

    // The editor of `member` among rows added by add_text_rows; none when it has no row.
    template <typename Fields>
    static QWidget* row_editor(const std::vector<StoryDialogTextRow<Fields>>& rows, const std::vector<QWidget*>& editors,
                               QString Fields::*member);
    // Copies every row's text, as typed, into the record's values.
    template <typename Fields>
    static void read_text_rows(const std::vector<StoryDialogTextRow<Fields>>& rows, const std::vector<QWidget*>& editors,
                               Fields& into);

    // The text of a row's editor, as typed.
    static QString text_of(const QWidget* editor);
    static void set_text_of(QWidget* editor, const QString& text);

    // Builds the result and hands it to the page's save; true when there is no save or it succeeded.
    std::function<bool()> store_result;

private:
    QWidget* add_text_row(const QString& label, bool multi_line, const QString& placeholder, const QString& text);

    QString missing_title_text_;
    QFormLayout* form_ = nullptr;
};

template <typename Fields>
std::vector<QWidget*> StoryRecordDialog::add_text_rows(const std::vector<StoryDialogTextRow<Fields>>& rows,
                                                       const Fields* filled_from) {
    std::vector<QWidget*> editors;
    editors.reserve(rows.size());
    for (const StoryDialogTextRow<Fields>& row : rows)
        editors.push_back(add_text_row(row.label, row.multi_line, row.placeholder,
                                       filled_from ? filled_from->*row.member : QString()));
    return editors;
}

template <typename Fields>
QWidget* StoryRecordDialog::row_editor(const std::vector<StoryDialogTextRow<Fields>>& rows,
                                       const std::vector<QWidget*>& editors, QString Fields::*member) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].member == member) return editors[i];
    return nullptr;
}

template <typename Fields>
void StoryRecordDialog::read_text_rows(const std::vector<StoryDialogTextRow<Fields>>& rows,
                                       const std::vector<QWidget*>& editors, Fields& into) {
    for (size_t i = 0; i < rows.size(); ++i) into.*rows[i].member = text_of(editors[i]);
}
