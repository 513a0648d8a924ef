/*
 * Records every box the code under test opens in `shown`, tagged with its kind, and answers the
 * asking ones from the front of `answers`. Message boxes take no answer, so a script lists answers
 * only for questions, choices, input boxes and dialogs, in the order they open. An invalid answer
 * reads as a cancel: an empty optional, the choice's escape index, false for a question, or an
 * empty path.
 */
#include "tests/support/scripted_prompter.h"

#include <gtest/gtest.h>

// An exhausted script is a non-fatal failure naming the box; the invalid QVariant returned makes
// the caller act as if the author cancelled, so the test goes on and its later checks still run.
QVariant ScriptedPrompter::next_answer(const QString& kind, const QString& title) {
    if (answers.isEmpty()) {
        ADD_FAILURE() << "no scripted answer for " << kind.toStdString() << " box " << title.toStdString();
        return {};
    }
    return answers.takeFirst();
}

QStringList ScriptedPrompter::titles() const {
    QStringList out;
    for (const auto& s : shown) out << s.title;
    return out;
}

// Filters by kind, so questions and choices are left out even though they show text; e.g.
// information, question, warning gives two entries.
QList<ScriptedPrompter::Shown> ScriptedPrompter::message_boxes() const {
    QList<Shown> out;
    for (const Shown& s : shown)
        if (s.kind == "information" || s.kind == "warning" || s.kind == "critical") out << s;
    return out;
}

void ScriptedPrompter::information(QWidget*, const QString& title, const QString& text) {
    shown.append({QStringLiteral("information"), title, text});
}

void ScriptedPrompter::warning(QWidget*, const QString& title, const QString& text) {
    shown.append({QStringLiteral("warning"), title, text});
}

void ScriptedPrompter::critical(QWidget*, const QString& title, const QString& text) {
    shown.append({QStringLiteral("critical"), title, text});
}

bool ScriptedPrompter::question(QWidget*, const QString& title, const QString& text, bool) {
    shown.append({QStringLiteral("question"), title, text});
    return next_answer(QStringLiteral("question"), title).toBool();
}

int ScriptedPrompter::choose(QWidget*, const Choice& choice) {
    // The three texts are joined with separators so a test can match any of them in the one `text`
    // field, e.g. "A\n---\nB\n---\nC".
    shown.append({QStringLiteral("choose"), choice.title,
                  choice.text + QStringLiteral("\n---\n") + choice.informative_text + QStringLiteral("\n---\n") +
                      choice.detailed_text});
    const QVariant answer = next_answer(QStringLiteral("choose"), choice.title);
    // A cancelled answer maps to the escape index, as closing the box with Escape would.
    return answer.isValid() ? answer.toInt() : choice.escape_index;
}

std::optional<QString> ScriptedPrompter::get_text(QWidget*, const QString& title, const QString& label, const QString& text) {
    shown.append({QStringLiteral("text"), title, label});
    // Kept apart from `shown`, whose `text` holds the label rather than the pre-filled value.
    offered_texts << text;
    const QVariant answer = next_answer(QStringLiteral("text"), title);
    return answer.isValid() ? std::optional<QString>(answer.toString()) : std::nullopt;
}

std::optional<QString> ScriptedPrompter::get_multiline_text(QWidget*, const QString& title, const QString& label,
                                                            const QString& text) {
    shown.append({QStringLiteral("multiline"), title, label});
    offered_texts << text;
    const QVariant answer = next_answer(QStringLiteral("multiline"), title);
    return answer.isValid() ? std::optional<QString>(answer.toString()) : std::nullopt;
}

std::optional<QString> ScriptedPrompter::get_item(QWidget*, const QString& title, const QString& label,
                                                  const QStringList& items, int, bool) {
    shown.append({QStringLiteral("item"), title, label});
    offered_items << items;
    const QVariant answer = next_answer(QStringLiteral("item"), title);
    return answer.isValid() ? std::optional<QString>(answer.toString()) : std::nullopt;
}

std::optional<QColor> ScriptedPrompter::get_color(QWidget*, const QString& title, const QColor& initial) {
    shown.append({QStringLiteral("color"), title, QString()});
    offered_colors << initial;
    const QVariant answer = next_answer(QStringLiteral("color"), title);
    return answer.isValid() ? std::optional<QColor>(answer.value<QColor>()) : std::nullopt;
}

QString ScriptedPrompter::get_existing_directory(QWidget*, const QString& caption, const QString&) {
    shown.append({QStringLiteral("folder"), caption, QString()});
    return next_answer(QStringLiteral("folder"), caption).toString();
}

QString ScriptedPrompter::get_open_file_name(QWidget*, const QString& caption, const QString&, const QString& filter) {
    // The filter goes into the text field so a test can check which file types were offered.
    shown.append({QStringLiteral("open"), caption, filter});
    return next_answer(QStringLiteral("open"), caption).toString();
}

QString ScriptedPrompter::get_save_file_name(QWidget*, const QString& caption, const QString& start_path, const QString& filter) {
    shown.append({QStringLiteral("save"), caption, filter});
    // The start path is kept separately because `shown` has room only for the filter.
    offered_save_paths << start_path;
    return next_answer(QStringLiteral("save"), caption).toString();
}
