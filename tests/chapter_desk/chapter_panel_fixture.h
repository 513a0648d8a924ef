#pragma once
// A temporary book with data/novel.json, the chapter page built on it offscreen, the scripted
// prompter answering its boxes, and helpers to type, wait for saves and make saving fail.
#include "app/chapters/desk/chapter_panel.h"
#include "app/chapters/novel_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <functional>
#include <memory>

// A scripted prompter that can also act when a critical box is shown (e.g. mend the disk).
class HookedPrompter : public ScriptedPrompter {
public:
    std::function<void(const QString& title)> after_critical;
    void critical(QWidget* parent, const QString& title, const QString& text) override {
        ScriptedPrompter::critical(parent, title, text);
        if (after_critical) after_critical(title);
    }
};

class ChapterPanelTest : public ::testing::Test {
public:
    TempFolder book;
    HookedPrompter prompts;
    ScopedPrompter scope{prompts};
    std::unique_ptr<ChapterPanel> panel;

    // A chapter with a fixed 32-digit id built from `number`.
    static Chapter chapter(int number, const QString& title, const QString& content = QString(),
                           const QString& summary = QString(), const QString& notes = QString());
    static QString id_of(int number);

    QString novel_path() const { return book.file("data/novel.json"); }
    QString draft_path() const { return book.file(".solvane/recovery/chapter_draft.json"); }
    QString kept_draft_path() const { return book.file(".solvane/recovery/kept_chapter_draft.json"); }
    void write_book(const QList<Chapter>& chapters, const QString& title = QStringLiteral("霧港紀事"));
    // Chapters 1..count titled 第N章 with the text 正文N.
    void write_numbered_book(int count);
    NovelDocument stored() const;
    QStringList stored_titles() const;
    // The stored content of the chapter with this id ("<missing>" when there is none).
    QString stored_content(const QString& chapter_id) const;
    QByteArray stored_bytes() const { return testenv::read_file(novel_path()); }

    // Builds the page and lets its first recovery check run.
    ChapterPanel& open_panel();
    template <typename T>
    T* find(const char* name) const {
        T* widget = panel->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QTextEdit* content() const { return find<QTextEdit>("content_editor"); }
    QPlainTextEdit* summary() const { return find<QPlainTextEdit>("summary_editor"); }
    QPlainTextEdit* notes() const { return find<QPlainTextEdit>("notes_editor"); }
    QListWidget* list() const { return find<QListWidget>("chapter_list"); }
    QString status() const { return find<QLabel>("save_status_label")->text(); }
    QStringList list_texts() const;
    void trigger(const char* action_name) const;

    // Appends text at the end of the content editor as the author would type it.
    void type(const QString& text) const;
    // Runs pending zero-delay work (the recovery check after a reload).
    static void settle();

    // Makes every save of novel.json fail (its name is taken by a folder) and undoes that again.
    void break_saving();
    void repair_saving();

    int count_shown(const QString& kind, const QString& title) const;
};
