#pragma once
// The form page of the fast query: one question about the book's data answered from the fast cache
// and the rules, never by a model. The workspace builds it but shows it nowhere; it must still work
// when shown. The question is asked on the GUI thread (a fresh cache answers in milliseconds).
#include <QStringList>
#include <QWidget>

#include <memory>

class FastNovelQueryEngine;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class FastNovelQueryPanel : public QWidget {
    Q_OBJECT
public:
    static const QStringList EXAMPLES;

    // Throws the engine's ValueError for a folder that is not a book.
    explicit FastNovelQueryPanel(const QString& project_root, QWidget* parent = nullptr);
    ~FastNovelQueryPanel() override;

    // The query button and Enter (not forced); the rebuild button (forced).
    void query(bool force_refresh = false);
    bool is_busy() const { return false; }

    QComboBox* example_combo() const { return example_combo_; }
    QLineEdit* question_edit() const { return question_edit_; }
    QPushButton* query_button() const { return query_button_; }
    QPushButton* rebuild_button() const { return rebuild_button_; }
    QLabel* status_label() const { return status_label_; }
    QPlainTextEdit* answer_edit() const { return answer_edit_; }

private:
    std::unique_ptr<FastNovelQueryEngine> engine_;
    QComboBox* example_combo_ = nullptr;
    QLineEdit* question_edit_ = nullptr;
    QPushButton* query_button_ = nullptr;
    QPushButton* rebuild_button_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPlainTextEdit* answer_edit_ = nullptr;
};
