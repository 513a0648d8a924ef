#pragma once
// Every question and message box of the program goes through one Prompter, so that pages stay
// thin and tests can answer in place of the author. The default prompter shows the real Qt dialogs.
#include <QColor>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

class Prompter {
public:
    virtual ~Prompter() = default;

    // Message boxes.
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    virtual void warning(QWidget* parent, const QString& title, const QString& text);
    virtual void critical(QWidget* parent, const QString& title, const QString& text);
    // A Yes/No question; true for Yes. `default_yes` picks the preset button.
    virtual bool question(QWidget* parent, const QString& title, const QString& text, bool default_yes = false);

    // A box with buttons of the caller's own; gives the index of the chosen button, or
    // `escape_index` when the box was closed.
    struct Choice {
        QMessageBox::Icon icon = QMessageBox::Question;
        QString title;
        QString text;
        QString informative_text;
        QString detailed_text;
        QList<QPair<QString, QMessageBox::ButtonRole>> buttons;
        int default_index = 0;
        int escape_index = -1;
    };
    virtual int choose(QWidget* parent, const Choice& choice);

    // Input boxes; nullopt when cancelled.
    virtual std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                            const QString& text = QString());
    virtual std::optional<QString> get_multiline_text(QWidget* parent, const QString& title, const QString& label,
                                                      const QString& text = QString());
    virtual std::optional<QString> get_item(QWidget* parent, const QString& title, const QString& label,
                                            const QStringList& items, int current = 0, bool editable = false);

    // The colour chooser, opened at `initial`; nullopt when cancelled.
    virtual std::optional<QColor> get_color(QWidget* parent, const QString& title, const QColor& initial);

    // File dialogs; an empty text when cancelled.
    virtual QString get_existing_directory(QWidget* parent, const QString& caption, const QString& start_folder);
    virtual QString get_open_file_name(QWidget* parent, const QString& caption, const QString& start_folder,
                                       const QString& filter);
    virtual QString get_save_file_name(QWidget* parent, const QString& caption, const QString& start_path,
                                       const QString& filter);
};

// The prompter in use (the real dialogs unless a test installed another).
Prompter& prompter();
// Installs a replacement (nullptr restores the real dialogs). The caller keeps ownership.
void set_prompter(Prompter* replacement);
