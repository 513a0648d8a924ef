#pragma once
// The rule-only dispatcher in front of every writing, creative, planning, discussion and
// record-proposal prompt. From the request text and a mode it decides, without a model call, which
// sections of book data the task needs and which compute profile it gets; build_context then asks
// the book's evidence packet builder for the packet of those sections and puts two short status
// blocks before it. It modifies no store (the packet builder rebuilds stale cache segments and
// counts the training records it quotes).
//
// Threads and lifetime: each engine that dispatches owns one orchestrator for its own life and
// uses it from one thread at a time, normally the worker of its page's current job (a page runs
// one job at a time); nothing here is locked. The orchestrator keeps one evidence packet builder
// per book folder from its first use until it is destroyed; a builder reads the book's recognition
// templates, genre and canon names once, when made, so an engine is rebuilt with the book UI to
// see later changes of those. Segments and training records are read on every build.
#include "app/novel_ai/context/ai_task_dispatch.h"
#include "app/novel_ai/context/evidence_packet.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

class NovelContextBuilder;
class NovelEvidencePacketBuilder;

class AITaskOrchestrator {
public:
    using Table = QList<QPair<QString, QString>>;
    using SectionTable = QList<QPair<QString, QStringList>>;

    // The fourteen sections (key, label); their order is the order of every section list.
    static const Table SECTION_HEADINGS;
    // Characters of evidence by profile.
    static const QList<QPair<QString, int>> CONTEXT_LIMITS;
    // The sections each of the eleven modes adds (book and chapters are added to every dispatch).
    static const SectionTable MODE_SECTIONS;
    // The trigger words of twelve sections, in testing order; each word is a plain substring.
    static const SectionTable KEYWORD_SECTIONS;

    static inline const QString AUTO = QStringLiteral("auto");
    static inline const QString DEFAULT_MODE = QStringLiteral("brainstorm");

    AITaskOrchestrator();
    ~AITaskOrchestrator();
    AITaskOrchestrator(const AITaskOrchestrator&) = delete;
    AITaskOrchestrator& operator=(const AITaskOrchestrator&) = delete;

    // The profile and sections of a request in a mode; a mode that is not known gets the sections
    // of brainstorm and never counts as complex. `requested_compute` "low", "medium" or "high" is
    // taken as it is, anything else ("auto") chooses by the task. Reads nothing; cannot fail.
    AITaskDispatch dispatch(const QString& request, const QString& mode = DEFAULT_MODE,
                            const QString& requested_compute = AUTO) const;

    // The book context of a prompt and the dispatch it was cut for. The text is the block
    // "【AI 智慧調度】" with prompt_summary(), a blank line, the block "【證據包狀態】" with the packet's
    // status_summary(), a blank line and the packet text. `context_builder` is used only for its
    // book folder; an empty `selected_chapter_id` selects none. Every error of the packet builder
    // passes unchanged (the ValueError of an invalid book folder when the builder is made, a store's
    // RuntimeError or a write failure while segments are rebuilt); no partial context is returned,
    // and last_evidence_packet stays as it was. Runs in the caller's thread (a worker): it may read
    // and hash the whole book.
    std::pair<QString, AITaskDispatch> build_context(const NovelContextBuilder& context_builder, const QString& request,
                                                     const QString& mode = DEFAULT_MODE,
                                                     const QString& selected_chapter_id = QString(),
                                                     const QString& requested_compute = AUTO);

    // The packet of the latest successful build_context; none before the first.
    const std::optional<EvidencePacket>& last_evidence_packet() const { return last_evidence_packet_; }

    // The blocks of a context whose heading is the label of one of the keys, joined by blank lines.
    // A block begins at a line whose trimmed text starts with "【" and ends with "】" and runs to the
    // next such line; lines before the first are dropped. A key that is no section raises
    // ValueError "不支援的資料分區：" + the key.
    static QString filter_context(const QString& context, const QStringList& section_keys);

    // The label of a section key, or the key itself when it is none.
    static QString section_label(const QString& key);

private:
    // Book folder (as text) -> its builder, made on first use.
    QMap<QString, std::shared_ptr<NovelEvidencePacketBuilder>> builders_;
    std::optional<EvidencePacket> last_evidence_packet_;
};
