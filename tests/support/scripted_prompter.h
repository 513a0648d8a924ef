#pragma once
// A Prompter that answers from a script instead of the author and records every box shown.
// Install it for one test with ScopedPrompter; unanswered questions fail the test.
#include "app/ui/prompter.h"

#include <QList>
#include <QVariant>

class ScriptedPrompter : public Prompter {
public:
    struct Shown {
        QString kind;   // "information", "warning", "critical", "question", "choose", "text", "multiline", "item", "color", "folder", "open", "save"
        QString title;
        QString text;   // the text or label shown (for choose: text, informative and detailed joined by "\n---\n")
    };
    QList<Shown> shown;
    // Answers, taken in order: bool for question, int for choose, QString for text/multiline/item/
    // file dialogs, QColor for the colour chooser; an invalid QVariant means "cancelled".
    QList<QVariant> answers;

    void information(QWidget*, const QString& title, const QString& text) override;
    void warning(QWidget*, const QString& title, const QString& text) override;
    void critical(QWidget*, const QString& title, const QString& text) override;
    bool question(QWidget*, const QString& title, const QString& text, bool default_yes) override;
    int choose(QWidget*, const Choice& choice) override;
    std::optional<QString> get_text(QWidget*, const QString& title, const QString& label, const QString& text) override;
    std::optional<QString> get_multiline_text(QWidget*, const QString& title, const QString& label, const QString& text) override;
    std::optional<QString> get_item(QWidget*, const QString& title, const QString& label, const QStringList& items,
                                    int current, bool editable) override;
    std::optional<QColor> get_color(QWidget*, const QString& title, const QColor& initial) override;
    QString get_existing_directory(QWidget*, const QString& caption, const QString& start_folder) override;
    QString get_open_file_name(QWidget*, const QString& caption, const QString& start_folder, const QString& filter) override;
    QString get_save_file_name(QWidget*, const QString& caption, const QString& start_path, const QString& filter) override;

    // The pre-filled texts / item lists offered by the input boxes, in order.
    QStringList offered_texts;
    QList<QStringList> offered_items;
    // The paths the save dialogs proposed, in order.
    QStringList offered_save_paths;
    // The colours the colour chooser opened at, in order.
    QList<QColor> offered_colors;
    // Titles of the boxes shown, in order.
    QStringList titles() const;
    // The message boxes shown (information, warning, critical), without questions and input or
    // file dialogs, in order.
    QList<Shown> message_boxes() const;

private:
    QVariant next_answer(const QString& kind, const QString& title);
};

class ScopedPrompter {
public:
    explicit ScopedPrompter(ScriptedPrompter& p) { set_prompter(&p); }
    ~ScopedPrompter() { set_prompter(nullptr); }
};
