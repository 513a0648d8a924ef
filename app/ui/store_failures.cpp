#include "app/ui/store_failures.h"

#include "app/ui/page_lines.h"
#include "app/ui/prompter.h"

#include <QLabel>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace store_failures {
namespace {

// The book being opened (or open): whether the window took charge of telling, whether it holds
// the boxes, and what was told.
struct Telling {
    bool book = false;
    bool holding = false;
    QList<QPair<QString, QString>> held;  // (file, message) to list in the opening's box
    // (file, message) already told since the book opened. A failure is one message: every page that
    // reads the same broken file gets the same message from its store, whatever file it names.
    QList<QPair<QString, QString>> told;
};

Telling& telling() {
    static Telling state;
    return state;
}

void tell_failure(QWidget* page, const QString& title, const QString& file_name, const QString& message);

QString line_name(const QString& file_name) { return QStringLiteral("store_failure_line:") + file_name; }

QLabel* line_of(QWidget* page, const QString& file_name, bool make) {
    QLabel* line = page_lines::line(page, line_name(file_name), make);
    if (line && make) line->setStyleSheet(QStringLiteral("color: #b3261e; font-weight: 600; padding: 4px 0;"));
    return line;
}

}  // namespace

void hold() {
    Telling& state = telling();
    state = Telling{.book = true, .holding = true};
}

void release(QWidget* parent) {
    Telling& state = telling();
    state.holding = false;
    if (state.held.isEmpty()) return;
    QStringList lines;
    for (const auto& [file, message] : std::as_const(state.held))
        lines << (file.isEmpty() ? message : file + QStringLiteral("：") + message);
    state.held.clear();
    prompter().warning(parent, OPENING_TITLE,
                       QStringLiteral("以下資料檔無法讀取，原檔保持不變；相關頁面在修正檔案或還原備份前不會寫入。\n"
                                      "可到「⚙ 全域工具」的「資料安全／版本復原」還原備份。\n\n") +
                           lines.join(u'\n'));
}

void discard() {
    Telling& state = telling();
    state.holding = false;
    state.held.clear();
}

void report(QWidget* page, const QString& title, const QString& file_name, const QString& message) {
    if (QLabel* line = line_of(page, file_name, true)) {
        line->setText(line_text(file_name, message));
        line->show();
    }
    tell_failure(page, title, file_name, message);
}

void tell(QWidget* page, const QString& title, const QString& message) { tell_failure(page, title, QString(), message); }

namespace {

void tell_failure(QWidget* page, const QString& title, const QString& file_name, const QString& message) {
    Telling& state = telling();
    if (!state.book) {
        prompter().critical(page, title, message);
        return;
    }
    const QPair<QString, QString> failure{file_name, message};
    if (std::any_of(state.told.cbegin(), state.told.cend(), [&](const auto& told) { return told.second == message; }))
        return;
    state.told.append(failure);
    if (state.holding) {
        state.held.append(failure);
        return;
    }
    prompter().critical(page, title, message);
}

}  // namespace

void clear(QWidget* page, const QString& file_name) {
    if (QLabel* line = line_of(page, file_name, false)) line->hide();
    telling().told.removeIf([&](const QPair<QString, QString>& failure) { return failure.first == file_name; });
}

QStringList unreadable_files() {
    QStringList files;
    for (const auto& [file, message] : std::as_const(telling().told))
        if (!file.isEmpty() && !files.contains(file)) files << file;
    return files;
}

QString line_text(const QString& file_name, const QString& message) {
    const QString cause = file_name.isEmpty() ? message : QStringLiteral("無法讀取 ") + file_name + QStringLiteral("：") + message;
    return QStringLiteral("⚠ ") + cause + QStringLiteral("　這一頁在修正檔案或還原備份前不會寫入。");
}

void forget() { telling() = Telling(); }

}  // namespace store_failures
