#include "app/ui/store_failures.h"

#include "app/ui/page_lines.h"
#include "app/ui/prompter.h"

#include <QLabel>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace store_failures {
namespace {

// The book being opened (or open): whether the window took charge of telling, whether it holds
// the boxes, and what was told.
struct Telling {
    bool book = false;
    bool holding = false;
    // Only the failures of a page's read of a store are held (the pages are built, the check of the
    // stores is still to come).
    bool holding_reads = false;
    QList<QPair<QString, QString>> held;  // (file, message) to list in the opening's box
    // (file, message) already told since the book opened. A failure is one message: every page that
    // reads the same broken file gets the same message from its store, whatever file it names.
    QList<QPair<QString, QString>> told;
};

Telling& telling() {
    static Telling state;
    return state;
}

// The telling of the book that was open when another's opening began, for a failed opening to go
// back to.
Telling& before_opening() {
    static Telling state;
    return state;
}

// `read`: a page's own read of a store failed (else a step that follows from one, a sync or a check).
void tell_failure(QWidget* page, const QString& title, const QString& file_name, const QString& message, bool read);

QString line_name(const QString& file_name) { return QStringLiteral("store_failure_line:") + file_name; }

QLabel* line_of(QWidget* page, const QString& file_name, bool make) {
    QLabel* line = page_lines::line(page, line_name(file_name), make);
    if (line && make) line->setStyleSheet(QStringLiteral("color: #b3261e; font-weight: 600; padding: 4px 0;"));
    return line;
}

}  // namespace

void hold() {
    Telling& state = telling();
    Telling opening;
    opening.book = true;
    opening.holding = true;
    before_opening() = std::exchange(state, std::move(opening));
}

void hold_reads_only() {
    Telling& state = telling();
    state.holding = false;
    state.holding_reads = true;
}

void release(QWidget* parent) {
    Telling& state = telling();
    state.holding = false;
    state.holding_reads = false;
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

void discard() { telling() = std::exchange(before_opening(), Telling()); }

void found(const QString& file_name, const QString& message) {
    Telling& state = telling();
    const auto same_message = [&](const QPair<QString, QString>& told) { return told.second == message; };
    const auto told = std::find_if(state.told.begin(), state.told.end(), same_message);
    if (told != state.told.end()) {
        // Told by a step that read the file without naming it (a sync, a check).
        if (told->first.isEmpty()) {
            told->first = file_name;
            const auto held = std::find_if(state.held.begin(), state.held.end(), same_message);
            if (held != state.held.end()) held->first = file_name;
        }
        return;
    }
    if (std::any_of(state.told.cbegin(), state.told.cend(), [&](const auto& told) { return told.first == file_name; }))
        return;
    state.told.append({file_name, message});
    state.held.append({file_name, message});
}

void report(QWidget* page, const QString& title, const QString& file_name, const QString& message) {
    if (QLabel* line = line_of(page, file_name, true)) {
        line->setText(line_text(file_name, message));
        line->show();
    }
    tell_failure(page, title, file_name, message, true);
}

void tell(QWidget* page, const QString& title, const QString& message) {
    tell_failure(page, title, QString(), message, false);
}

namespace {

void tell_failure(QWidget* page, const QString& title, const QString& file_name, const QString& message, bool read) {
    Telling& state = telling();
    if (!state.book) {
        prompter().critical(page, title, message);
        return;
    }
    const QPair<QString, QString> failure{file_name, message};
    if (std::any_of(state.told.cbegin(), state.told.cend(), [&](const auto& told) { return told.second == message; }))
        return;
    state.told.append(failure);
    if (state.holding || (state.holding_reads && read)) {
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

void forget() {
    telling() = Telling();
    before_opening() = Telling();
}

}  // namespace store_failures
