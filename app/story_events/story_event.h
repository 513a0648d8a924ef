#pragma once
// One structured fact recognised in, or entered about, a chapter's prose (who spoke, moved, gained,
// lost or handed over an item, learned, used a skill, was hurt, died or aged), with its evidence,
// confidence and review status. Immutable: a change is a new event, made through the constructor,
// so every copy is validated and completed again.
#include "app/common/json_text.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <tuple>

// The review statuses, and the changes between them that transition() allows.
extern const QStringList EVENT_STATUSES;
extern const QList<QPair<QString, QStringList>> EVENT_TRANSITIONS;

// The duplicate key of an event: chapter id, sequence, event type, the case-folded actor, target
// and location names, and the content unchanged.
using StoryEventSignature = std::tuple<QString, qint64, QString, QString, QString, QString, QString>;

class StoryEvent {
public:
    static inline const QString PENDING = QStringLiteral("pending");
    static inline const QString APPROVED = QStringLiteral("approved");
    static inline const QString REJECTED = QStringLiteral("rejected");
    static inline const QString REVOKED = QStringLiteral("revoked");

    static constexpr qsizetype MAX_REVIEW_NOTE_LENGTH = 1000;

    // The 34 values of an event in the order of its keys in the file. The first four are required;
    // an empty event_id is a new id, an empty created_at now and an empty updated_at the creation time.
    struct Fields {
        QString chapter_id;
        QString chapter_title;
        qint64 sequence = 0;
        QString event_type;
        QString actor_name;
        QString target_name;
        QString target_category;
        QString location_name;
        QString content;
        QString evidence;
        QString confidence = QStringLiteral("中");
        QString reason;
        QString source = QStringLiteral("正文事件引擎");
        QString status = StoryEvent::APPROVED;
        QString source_hash;
        QString review_note;
        QString approved_at;
        QString revoked_at;
        QString supersedes_event_id;
        QString event_id;
        QString created_at;
        QString updated_at;
        QString action;
        QString object_name;
        QString recipient_name;
        QString time_text;
        QString actor_id;
        QString object_id;
        QString recipient_id;
        QString location_id;
        QString evidence_id;
        qint64 confidence_score = 0;
        QStringList score_breakdown;
        QStringList context_evidence;

        bool operator==(const Fields& other) const = default;
    };

    // Validates and completes, each failure a ValueError: chapter id, chapter title or event type
    // blank after trimming "正文事件缺少章節或事件類型。" (the values stay untrimmed); a negative sequence
    // "正文事件順序不可小於零。"; a status that is none of the four "正文事件狀態不正確。". An approved
    // event without approved_at gets its created_at.
    explicit StoryEvent(Fields fields);

    const QString& chapter_id() const { return f_.chapter_id; }
    const QString& chapter_title() const { return f_.chapter_title; }
    qint64 sequence() const { return f_.sequence; }
    const QString& event_type() const { return f_.event_type; }
    const QString& actor_name() const { return f_.actor_name; }
    const QString& target_name() const { return f_.target_name; }
    const QString& target_category() const { return f_.target_category; }
    const QString& location_name() const { return f_.location_name; }
    const QString& content() const { return f_.content; }
    const QString& evidence() const { return f_.evidence; }
    const QString& confidence() const { return f_.confidence; }
    const QString& reason() const { return f_.reason; }
    const QString& source() const { return f_.source; }
    const QString& status() const { return f_.status; }
    const QString& source_hash() const { return f_.source_hash; }
    const QString& review_note() const { return f_.review_note; }
    const QString& approved_at() const { return f_.approved_at; }
    const QString& revoked_at() const { return f_.revoked_at; }
    const QString& supersedes_event_id() const { return f_.supersedes_event_id; }
    const QString& event_id() const { return f_.event_id; }
    const QString& created_at() const { return f_.created_at; }
    const QString& updated_at() const { return f_.updated_at; }
    const QString& action() const { return f_.action; }
    const QString& object_name() const { return f_.object_name; }
    const QString& recipient_name() const { return f_.recipient_name; }
    const QString& time_text() const { return f_.time_text; }
    const QString& actor_id() const { return f_.actor_id; }
    const QString& object_id() const { return f_.object_id; }
    const QString& recipient_id() const { return f_.recipient_id; }
    const QString& location_id() const { return f_.location_id; }
    const QString& evidence_id() const { return f_.evidence_id; }
    qint64 confidence_score() const { return f_.confidence_score; }
    const QStringList& score_breakdown() const { return f_.score_breakdown; }
    const QStringList& context_evidence() const { return f_.context_evidence; }
    // All values, e.g. to make a changed copy: StoryEvent(changed fields).
    const Fields& fields() const { return f_; }

    StoryEventSignature signature() const;

    // The object of all 34 keys in order (the two sequences as arrays of texts).
    ordered_json to_dict() const;
    // The same object, member by member, to a StoreJsonWriter (a store's text) or a JsonTreeBuilder.
    template <typename Out>
    void write_json(Out& out) const;
    // Builds an event from one element of "events". Not an object: ValueError "正文事件格式不正確。".
    // Texts that are missing, null or empty take their defaults; a missing or empty id is
    // `missing_id`, or a new id when that is empty too. The sequence (missing: 0) and the confidence
    // score (missing, null or empty: 0) are whole numbers as Python's int() reads them ("正文事件順序
    // 不是整數。", "正文事件信心分數不是整數。"); the two sequences must be lists when present.
    static StoryEvent from_dict(const ordered_json& data, const QString& missing_id = QString());

    // A copy in `status` (trimmed). The same status: only the note (when one is given) and
    // updated_at change. A change that EVENT_TRANSITIONS does not allow: ValueError "事件不可由 " +
    // current + " 直接變更為 " + new + "。". Otherwise the note's first 1000 characters, approved_at now
    // when approving, revoked_at now when revoking and emptied otherwise, updated_at now.
    StoryEvent transition(const QString& status, const QString& note = QString()) const;

    static bool is_allowed_transition(const QString& from, const QString& to);

    // The texts of an event, numbered in file order: the place of the one stored under `key`, or -1
    // for the sequence, the score, the two lists and unknown keys; and the member of Fields that
    // holds the text at a place.
    static constexpr int TEXT_MEMBER_COUNT = 30;
    static int text_member_index(QStringView key);
    static QString Fields::*text_member_at(int index);

    bool operator==(const StoryEvent& other) const = default;

private:
    Fields f_;
};
