#pragma once
// The allowlist behind the GPT control channel: the only operations a tool-using model can reach.
// Four tools read the book; four queue change previews and never write. The author applies all
// queued previews at once under the data hash and a whole-book backup, restored on any failure.
#include "app/common/json_text.h"
#include "app/novel_ai/assistants/gpt_control_proposal.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class ValidatedBookRoot;

class GPTControlToolRegistry {
public:
    static constexpr int MAX_PROPOSALS = 20;
    static constexpr qsizetype MAX_TEXT = 120000;
    static inline const QStringList OPERATIONS = {QStringLiteral("create"), QStringLiteral("update"),
                                                  QStringLiteral("delete")};
    static const QStringList CHARACTER_FIELDS;  // 16 keys, custom_fields included
    static const QStringList CHAPTER_FIELDS;
    static inline const QString BACKUP_LABEL = QStringLiteral("GPT 控制通道寫入前");
    static inline const QString BACKUP_PREFIX = QStringLiteral("before_gpt_control");
    static inline const QString WORLD_TAG = QStringLiteral("GPT 控制通道");

    // Validates the book folder (BookManager's ValueError propagates).
    explicit GPTControlToolRegistry(const QString& project_root);
    // On a book already validated (an opened book): reads nothing.
    explicit GPTControlToolRegistry(const ValidatedBookRoot& project_root);

    const QString& project_root() const { return root_; }

    // The eight tool definitions sent with every request, in order.
    static const ordered_json& tool_definitions();
    // The log label of a tool, or the name itself for one outside the list.
    static QString log_label(const QString& name);

    // Runs one tool. Arguments that are not an object, an unknown tool, arguments outside the
    // tool's schema, a tool's own refusal or a result over MAX_TEXT characters raise; nothing is
    // queued then.
    ordered_json call(const QString& name, const ordered_json& arguments);

    const QList<GPTControlProposal>& pending() const { return pending_; }
    // Gives `hash` to the previews from position `from` on (those a run queued).
    void stamp_pending(qsizetype from, const QString& hash);
    void clear_pending() { pending_.clear(); }
    // Applies every pending preview, in order; raises on refusal or failure (previews kept).
    GPTControlApplyResult apply_pending();
    // Applies `proposals`, in order, to the book at `project_root`. It uses nothing but its
    // arguments, so a worker may run it on copies of the pending previews. Raises on refusal or
    // failure. `cancel_check` (when given) is asked before the backup and again before the first
    // save: a true answer ends the apply with GenerationCancelledError and nothing written. Once the
    // saves have begun they run to their end (or to the restore), so no store is left half-applied.
    static GPTControlApplyResult apply(const QString& project_root, const QList<GPTControlProposal>& proposals,
                                       const std::function<bool()>& cancel_check = {});

private:
    QString root_;
    QList<GPTControlProposal> pending_;

    ordered_json get_book_overview() const;
    ordered_json search_book_data(const QString& query, const QString& category, qint64 limit) const;
    ordered_json read_chapter(const QString& target) const;
    ordered_json run_novel_check(qint64 max_issues) const;
    ordered_json propose(const QString& category, const QString& operation, const QString& target,
                         ordered_json payload);
};
