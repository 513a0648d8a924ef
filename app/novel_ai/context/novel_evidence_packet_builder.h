#pragma once
// Turns a request and its dispatch into the evidence packet: a compact, traceable digest of the
// book in titled blocks, holding only the rows that the request and the selected chapter make
// relevant, with row counts set by the compute profile and a hard character limit. It reads the
// cache segments of the dispatch's sections, adds the recognition-template block and the author's
// approved training records, and never calls a model. Its only writes are the segment files that
// the cache rebuilds and the usage counters of the training records that the packet quotes.
//
// Threads and lifetime: made once per book by the dispatcher (AITaskOrchestrator) and used by one
// thread at a time, the worker of the engine's current job. The recognition templates, the book's
// genre and its canon names are read once, when the builder is made; segments and training records
// are read on every build.
#include "app/ai_training/author_training_repository.h"
#include "app/novel_ai/context/evidence_packet.h"
#include "app/novel_ai/context/segmented_novel_cache.h"
#include "app/recognition_templates/shared_recognition_template_library.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>

class AITaskDispatch;

class NovelEvidencePacketBuilder {
public:
    using Labels = QList<QPair<QString, QString>>;

    // The segments each dispatch section needs (chapter and event are always loaded).
    static const QList<QPair<QString, QStringList>> SECTION_SEGMENTS;
    // Rows kept per profile: characters, events, world rows, foreshadows.
    static const QList<QPair<QString, std::array<int, 4>>> PROFILE_COUNTS;
    // Character fields shown, in order (the name opens each character).
    static const Labels FIELD_LABELS;
    static const Labels STATE_LABELS;
    static const Labels STYLE_LABELS;

    static constexpr int MAX_MAP_ROWS = 12;
    static constexpr int MAX_RELATION_LINES = 30;
    static constexpr int MAX_RULES = 8;
    static constexpr int MAX_FORBIDDEN = 8;
    static constexpr int MAX_REVISIONS = 3;

    static inline const QString PACKET_TITLE = QStringLiteral("【本章必要資料／證據包】");
    static inline const QString CUT_REMINDER = QStringLiteral("【證據包提醒】已依本次算力上限截短；不得虛構被截除的資料。");

    // The ValueError of an invalid book folder; reads the recognition templates of the book.
    explicit NovelEvidencePacketBuilder(const QString& project_root);

    // The packet of a request (empty allowed) for the dispatch's sections, profile and limit, around
    // the chapter of `selected_chapter_id` (none: the last chapter). The cache's errors pass
    // unchanged and no packet is made; training records that cannot be read or counted only leave
    // their block out or their counters as they were. The usage counters of the quoted training
    // records whose lines are whole in the final packet go up by one.
    EvidencePacket build(const QString& request, const AITaskDispatch& dispatch,
                         const QString& selected_chapter_id = QString());

    // The terms of a text: its maximal runs of ASCII letters, digits and underscores and its maximal
    // runs of two or more characters from U+3400 to U+9FFF, in order of first occurrence, without
    // repeats and without the stop words.
    static QStringList request_terms(const QString& text);

    const SegmentedNovelCache& cache() const { return cache_; }

private:
    SegmentedNovelCache cache_;
    SharedRecognitionTemplateLibrary templates_;
    AuthorTrainingRepository training_;
};
