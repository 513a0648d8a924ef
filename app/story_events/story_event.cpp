/*
 * Validates, completes, serialises, parses and changes the status of story events. Every event
 * passes through the StoryEvent constructor, which checks the required texts, the sequence and the
 * status, then fills in a missing id and missing timestamps. The TEXT_MEMBERS table ties each
 * stored key to its Fields member. Because of it, write_json, from_dict and the key lookup used by
 * the store's one-pass reader all follow one file order: sequence comes right after chapter_title,
 * and the score and the two lists come last. transition checks a status change against
 * EVENT_TRANSITIONS and returns a new event instead of changing this one.
 */
#include "app/story_events/story_event.h"

#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/store_json_writer.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

#include <array>
#include <iterator>

// The only statuses the constructor accepts; any other text, including one cased differently, is a
// ValueError.
const QStringList EVENT_STATUSES = {StoryEvent::PENDING, StoryEvent::APPROVED, StoryEvent::REJECTED,
                                    StoryEvent::REVOKED};

// For each current status, the statuses transition may move to. An approved event cannot go
// straight back to pending: it must be revoked first. A rejected or revoked event can only return
// to pending. Should a status be listed twice, only its first entry counts, because
// is_allowed_transition stops at the first match.
const QList<QPair<QString, QStringList>> EVENT_TRANSITIONS = {
    {StoryEvent::PENDING, {StoryEvent::APPROVED, StoryEvent::REJECTED}},
    {StoryEvent::APPROVED, {StoryEvent::REVOKED}},
    {StoryEvent::REJECTED, {StoryEvent::PENDING}},
    {StoryEvent::REVOKED, {StoryEvent::PENDING}},
};

namespace {

using Fields = StoryEvent::Fields;

// The text members of an event in file order, with where each lives in Fields. The sequence
// follows chapter_title; the score and the two lists come last.
struct TextMember {
    // The stored JSON key, compared as Latin-1 by text_member_index.
    const char* key;
    // The Fields member that holds this key's value, applied as f_.*member so that one loop serves
    // every text.
    QString Fields::*member;
};

// Positions in this table are what text_member_index returns and text_member_at maps back, and
// write_json emits keys in this order, so the row order is the file's key order.
const TextMember TEXT_MEMBERS[] = {
    {"chapter_id", &Fields::chapter_id},
    {"chapter_title", &Fields::chapter_title},
    {"event_type", &Fields::event_type},
    {"actor_name", &Fields::actor_name},
    {"target_name", &Fields::target_name},
    {"target_category", &Fields::target_category},
    {"location_name", &Fields::location_name},
    {"content", &Fields::content},
    {"evidence", &Fields::evidence},
    {"confidence", &Fields::confidence},
    {"reason", &Fields::reason},
    {"source", &Fields::source},
    {"status", &Fields::status},
    {"source_hash", &Fields::source_hash},
    {"review_note", &Fields::review_note},
    {"approved_at", &Fields::approved_at},
    {"revoked_at", &Fields::revoked_at},
    {"supersedes_event_id", &Fields::supersedes_event_id},
    {"event_id", &Fields::event_id},
    {"created_at", &Fields::created_at},
    {"updated_at", &Fields::updated_at},
    {"action", &Fields::action},
    {"object_name", &Fields::object_name},
    {"recipient_name", &Fields::recipient_name},
    {"time_text", &Fields::time_text},
    {"actor_id", &Fields::actor_id},
    {"object_id", &Fields::object_id},
    {"recipient_id", &Fields::recipient_id},
    {"location_id", &Fields::location_id},
    {"evidence_id", &Fields::evidence_id},
};
// Keeps the table and the header's count in step: a Fields text added without a row here fails to
// compile.
static_assert(std::size(TEXT_MEMBERS) == StoryEvent::TEXT_MEMBER_COUNT);

// Null, an empty string and an empty array or object count as absent, so from_dict and
// read_text_list fall back to defaults for them. Numbers and booleans, even 0 and false, are never
// empty.
bool is_empty_value(const ordered_json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    return value.is_null() || ((value.is_array() || value.is_object()) && value.empty());
}

// Accepts whatever json_whole_number accepts and turns a refusal into a ValueError carrying the
// caller's message.
qint64 whole_number(const ordered_json& value, const QString& message) {
    const std::optional<qint64> number = json_whole_number(value);
    if (!number) throw ValueError(message);
    return *number;
}

// The items of a stored list as texts (strings as they are, other values as their text).
QStringList read_text_list(const ordered_json& data, const char* key) {
    QStringList items;
    const auto it = data.find(key);
    if (it == data.end() || is_empty_value(*it)) return items;
    if (!it->is_array()) throw ValueError(QStringLiteral("正文事件的 %1 必須是文字清單。").arg(QLatin1StringView(key)));
    items.reserve(static_cast<qsizetype>(it->size()));
    // A null item becomes an empty text instead of failing, so ["a", null, 3] reads as "a", an
    // empty text and json_to_text of 3.
    for (const ordered_json& item : *it) items.append(item.is_null() ? QString() : json_to_text(item));
    return items;
}

}  // namespace

// All checks run before any completion, so a rejected event never draws a new id. updated_at is
// filled after created_at, so a fresh event gets two equal times.
StoryEvent::StoryEvent(Fields fields) : f_(std::move(fields)) {
    if (text::trimmed(f_.chapter_id).isEmpty() || text::trimmed(f_.chapter_title).isEmpty() ||
        text::trimmed(f_.event_type).isEmpty())
        throw ValueError(QStringLiteral("正文事件缺少章節或事件類型。"));
    if (f_.sequence < 0) throw ValueError(QStringLiteral("正文事件順序不可小於零。"));
    if (!EVENT_STATUSES.contains(f_.status)) throw ValueError(QStringLiteral("正文事件狀態不正確。"));
    if (f_.event_id.isEmpty()) f_.event_id = new_id();
    if (f_.created_at.isEmpty()) f_.created_at = utc_now_iso();
    if (f_.updated_at.isEmpty()) f_.updated_at = f_.created_at;
    // Uses created_at rather than now, so a stored approved event that lacks approved_at reads the
    // same on every load.
    if (f_.status == APPROVED && f_.approved_at.isEmpty()) f_.approved_at = f_.created_at;
}

// Names are case-folded, so "Li" and "li" count as one actor, while content is compared exactly.
// Status and ids are left out, so a recognised fact matches its stored copy whatever its review
// state.
StoryEventSignature StoryEvent::signature() const {
    return {f_.chapter_id,
            f_.sequence,
            f_.event_type,
            text::case_fold(f_.actor_name),
            text::case_fold(f_.target_name),
            text::case_fold(f_.location_name),
            f_.content};
}

// Writes through a generic sink, so the store writer can stream text and to_dict can build a tree,
// both from the same member order.
template <typename Out>
void StoryEvent::write_json(Out& out) const {
    out.begin_object();
    for (const TextMember& m : TEXT_MEMBERS) {
        out.key(m.key);
        out.value(f_.*m.member);
        // Comparing member pointers rather than keys puts sequence right after chapter_title, as
        // in Fields.
        if (m.member == &Fields::chapter_title) {
            out.key("sequence");
            out.value(f_.sequence);
        }
    }
    out.key("confidence_score");
    out.value(f_.confidence_score);
    out.key("score_breakdown");
    out.value(f_.score_breakdown);
    out.key("context_evidence");
    out.value(f_.context_evidence);
    out.end_object();
}

// Explicit instantiations: the template body lives only here, so these two sinks are the only ones
// that link.
template void StoryEvent::write_json(StoreJsonWriter&) const;
template void StoryEvent::write_json(JsonTreeBuilder&) const;

ordered_json StoryEvent::to_dict() const {
    JsonTreeBuilder out;
    write_json(out);
    return out.take();
}

StoryEvent StoryEvent::from_dict(const ordered_json& data, const QString& missing_id) {
    if (!data.is_object()) throw ValueError(QStringLiteral("正文事件格式不正確。"));
    Fields f;  // missing, null or empty texts keep these defaults
    // Set first so that a stored, non-empty event_id overwrites it. When missing_id is empty too,
    // the constructor makes a new id.
    f.event_id = missing_id;
    for (const TextMember& m : TEXT_MEMBERS) {
        // An empty text is not copied, so Fields' defaults survive it; a missing status therefore
        // reads as approved and a missing confidence as the default label.
        QString value = json_text_field(data, m.key);
        if (!value.isEmpty()) f.*m.member = std::move(value);
    }
    const auto sequence = data.find("sequence");
    // The sequence is read whenever its key exists, so a null reaches whole_number. The score
    // below skips null and empty values and stays 0.
    if (sequence != data.end()) f.sequence = whole_number(*sequence, QStringLiteral("正文事件順序不是整數。"));
    const auto score = data.find("confidence_score");
    if (score != data.end() && !is_empty_value(*score))
        f.confidence_score = whole_number(*score, QStringLiteral("正文事件信心分數不是整數。"));
    f.score_breakdown = read_text_list(data, "score_breakdown");
    f.context_evidence = read_text_list(data, "context_evidence");
    // A missing updated_at is the stored created_at, else now: the constructor's completion.
    return StoryEvent(std::move(f));
}

int StoryEvent::text_member_index(QStringView key) {
    // A search of a few dozen short keys, most of them told apart by their length alone, costs
    // less than hashing the key: a large store asks this for every member of every event.
    static const auto KEYS = [] {
        std::array<QLatin1StringView, TEXT_MEMBER_COUNT> keys;
        // Built once, on the first call; initialisation of a function-local static is thread-safe
        // in C++11 and later.
        for (int i = 0; i < TEXT_MEMBER_COUNT; ++i) keys[std::size_t(i)] = QLatin1StringView(TEXT_MEMBERS[i].key);
        return keys;
    }();
    // Scans in table order, e.g. "event_type" gives 2 and "sequence" gives -1.
    for (int i = 0; i < TEXT_MEMBER_COUNT; ++i)
        if (key == KEYS[std::size_t(i)]) return i;
    return -1;
}

// No bounds check: index must be a non-negative result of text_member_index.
QString StoryEvent::Fields::*StoryEvent::text_member_at(int index) { return TEXT_MEMBERS[index].member; }

// A from-status missing from the table, or a target not in its list, is refused; e.g. approved to
// pending is false and approved to revoked is true.
bool StoryEvent::is_allowed_transition(const QString& from, const QString& to) {
    for (const auto& [source, targets] : EVENT_TRANSITIONS)
        if (source == from) return targets.contains(to);
    return false;
}

StoryEvent StoryEvent::transition(const QString& status, const QString& note) const {
    // Trimmed, so " approved " equals approved; an unknown status still fails at the transition
    // check.
    const QString target = text::trimmed(status);
    const QString now = utc_now_iso();
    Fields changed = f_;
    changed.updated_at = now;
    // A same-status call is never refused, even approved to approved. Without a note it changes
    // only updated_at.
    if (target == f_.status) {
        if (!note.isEmpty()) changed.review_note = note;
        return StoryEvent(std::move(changed));
    }
    if (!is_allowed_transition(f_.status, target))
        throw ValueError(QStringLiteral("事件不可由 ") + f_.status + QStringLiteral(" 直接變更為 ") + target + QStringLiteral("。"));
    changed.status = target;
    // Cut to 1000 characters. Here an empty note clears the previous one, unlike the same-status
    // path.
    changed.review_note = text::left(note, MAX_REVIEW_NOTE_LENGTH);
    // approved_at is set only when approving and otherwise kept, so a revoked or re-pended event
    // still shows its last approval; revoked_at is cleared on every other move.
    if (target == APPROVED) changed.approved_at = now;
    changed.revoked_at = target == REVOKED ? now : QString();
    return StoryEvent(std::move(changed));
}
