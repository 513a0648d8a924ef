/*
 * Reads and writes the story event store: one JSON file whose events array holds the records, kept
 * under a size limit and a count limit. Loading first tries a one-pass scanner for well-formed
 * stores. If that gives up, it falls back to the full parser, which produces exact error messages
 * and derives ids for records that have none. Each change takes the path lock, loads all events,
 * edits the list in memory and saves it whole, so every write is a read-modify-write of the entire
 * file. Duplicate ids are refused both on load and on save.
 */
#include "app/story_events/story_event_repository.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_scanner.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"
#include "app/common/store_json_writer.h"

#include <QHash>
#include <QMutexLocker>
#include <QSet>

#include <bitset>
#include <set>

namespace {

const QString TOO_LARGE = QStringLiteral("正文事件庫超過安全大小限制。");
const QString TOO_MANY = QStringLiteral("正文事件筆數超過安全限制。");
// The too-large text and the read and write error prefixes, handed to the shared store helpers.
const StoreMessages MESSAGES = {TOO_LARGE, QStringLiteral("無法讀取正文事件庫："), QStringLiteral("無法儲存正文事件庫：")};
const QString DUPLICATE_IDS = QStringLiteral("正文事件庫包含重複識別碼。");

// Throws on the first repeat; e.g. ids a, b, a fail at the third.
void check_unique_ids(const QList<StoryEvent>& events) {
    QSet<QString> ids;
    ids.reserve(events.size());
    for (const StoryEvent& event : events) {
        if (ids.contains(event.event_id())) throw RuntimeError(DUPLICATE_IDS);
        ids.insert(event.event_id());
    }
}

// The values of one stored event, for the well-formed common case: texts that are strings or null,
// plain integers, lists of strings. Anything else gives up, and so does an event without an id
// (whose derived id the general path makes).
StoryEvent scan_event(JsonScanner& in) {
    using Fields = StoryEvent::Fields;
    // Starts from the Fields defaults, as from_dict does, so an absent or null text keeps its
    // default.
    Fields f;
    // A repeated member gives up: the general parser keeps its last value. The texts are marked
    // by their place, the four other members after them; unknown members are skipped either way.
    constexpr int SEQUENCE = StoryEvent::TEXT_MEMBER_COUNT;
    constexpr int SCORE = SEQUENCE + 1;
    constexpr int BREAKDOWN = SEQUENCE + 2;
    constexpr int CONTEXT = SEQUENCE + 3;
    // One bit per text place plus the four others: 34 bits in all.
    std::bitset<CONTEXT + 1> seen;
    const auto first_time = [&seen](int place) {
        if (seen[std::size_t(place)]) throw JsonScanGiveUp{};
        seen[std::size_t(place)] = true;
    };
    const auto string_list = [&in] {
        QStringList list;
        // A null list reads as empty, as in the general path's read_text_list.
        if (in.null_next()) return list;
        in.expect('[');
        in.items([&] {
            QString item;
            in.string(&item);
            list.append(std::move(item));
        });
        return list;
    };
    in.expect('{');
    in.members([&](const QString& key) {
        if (const int place = StoryEvent::text_member_index(key); place >= 0) {
            first_time(place);
            // An empty text keeps its default here as well, matching from_dict.
            QString value = in.text_or_null();
            if (!value.isEmpty()) f.*StoryEvent::text_member_at(place) = std::move(value);
        } else if (key == QLatin1String("sequence")) {
            first_time(SEQUENCE);
            f.sequence = in.integer();
        } else if (key == QLatin1String("confidence_score")) {
            first_time(SCORE);
            // A null score leaves 0, matching from_dict.
            if (!in.null_next()) f.confidence_score = in.integer();
        } else if (key == QLatin1String("score_breakdown")) {
            first_time(BREAKDOWN);
            f.score_breakdown = string_list();
        } else if (key == QLatin1String("context_evidence")) {
            first_time(CONTEXT);
            f.context_evidence = string_list();
        } else {
            in.skip_value(3);
        }
    });
    if (f.event_id.isEmpty()) throw JsonScanGiveUp{};
    try {
        return StoryEvent(std::move(f));
    } catch (const ValueError&) {
        throw JsonScanGiveUp{};  // the general path gives the message
    }
}

// The events of a well-formed store of valid events, read in one pass; nullopt for anything the
// general path must look at (its messages included).
std::optional<QList<StoryEvent>> scan_events(const QByteArray& bytes) {
    try {
        JsonScanner in(bytes);
        QList<StoryEvent> events;
        bool events_seen = false;
        in.skip_space();
        in.expect('{');
        in.members([&](const QString& key) {
            // Members other than events are skipped, so a format version or any other key does not
            // stop the fast path.
            if (key != QLatin1String("events")) {
                in.skip_value(1);
                return;
            }
            // A repeated events key falls back, since the general parser keeps only the last
            // array.
            if (events_seen) throw JsonScanGiveUp{};
            events_seen = true;
            in.expect('[');
            in.items([&] {
                // Going past the limit falls back, so the general path raises the count message.
                if (events.size() >= StoryEventRepository::MAX_EVENTS) throw JsonScanGiveUp{};
                events.append(scan_event(in));
            });
        });
        // Content after the closing brace also falls back.
        in.expect_end();
        return events;
    } catch (const JsonScanGiveUp&) {
        return std::nullopt;
    }
}

}  // namespace

StoryEventRepository::StoryEventRepository(const QString& storage_path) : path_(resolved_path(storage_path)) {}

QList<StoryEvent> StoryEventRepository::load_all() const {
    // When read_store_bytes returns no bytes, the result is an empty list.
    const std::optional<QByteArray> bytes =
        read_store_bytes(path_, JsonReadOptions{.max_bytes = MAX_FILE_BYTES}, MESSAGES);
    return bytes ? events_from_bytes(*bytes) : QList<StoryEvent>{};
}

QList<StoryEvent> StoryEventRepository::events_from_bytes(const QByteArray& bytes) {
    // The size limit applies to bytes from any caller, not only to load_all.
    if (bytes.size() > MAX_FILE_BYTES) throw RuntimeError(TOO_LARGE);
    if (std::optional<QList<StoryEvent>> scanned = scan_events(bytes)) {
        // The fast path skips the general path's checks, but the id check still runs.
        check_unique_ids(*scanned);
        return std::move(*scanned);
    }
    ordered_json data;
    try {
        data = parse_json(bytes);
    } catch (const ValueError& error) {
        throw RuntimeError(QStringLiteral("無法讀取正文事件庫：") + error.message());
    }
    if (!data.is_object()) throw RuntimeError(QStringLiteral("正文事件庫格式不正確。"));
    const auto list = data.find("events");
    QList<StoryEvent> events;
    // A store without an events key is an empty store, not an error.
    if (list == data.end()) return events;
    if (!list->is_array()) throw RuntimeError(QStringLiteral("正文事件庫格式不正確。"));
    if (list->size() > static_cast<size_t>(MAX_EVENTS)) throw RuntimeError(TOO_MANY);
    events.reserve(static_cast<qsizetype>(list->size()));
    qsizetype position = 0;
    for (const ordered_json& item : *list) {
        try {
            // An id is derived only for an object whose event_id is missing or empty; any other
            // value goes to from_dict, which refuses non-objects.
            const bool lacks_id = item.is_object() && json_text_field(item, "event_id").isEmpty();
            events.append(StoryEvent::from_dict(item, lacks_id ? missing_record_id(position, item, "event_id") : QString()));
        } catch (const ValueError& error) {
            // Wraps every record error in one RuntimeError, so callers see a single exception type
            // for a bad store.
            throw RuntimeError(QStringLiteral("正文事件內容不正確：") + error.message());
        }
        ++position;
    }
    check_unique_ids(events);
    return events;
}

void StoryEventRepository::save_all(const QList<StoryEvent>& events) const {
    // The limit and the id check run before any write, so a refused list leaves the file as it
    // was.
    if (events.size() > MAX_EVENTS) throw RuntimeError(TOO_MANY);
    check_unique_ids(events);
    // The text is built before the lock is taken, keeping the locked part to the write itself.
    std::string text = store_list_text(FORMAT_VERSION, "events", events, store_size_hint(path_));
    JsonWriteOptions options;
    options.max_bytes = MAX_FILE_BYTES;
    QMutexLocker locker(&path_lock(path_));
    write_store_text(path_, std::move(text), options, MESSAGES);
}

int StoryEventRepository::upsert_many(const QList<StoryEvent>& new_events) const {
    PathLockGuard guard(path_);
    QList<StoryEvent> events = load_all();
    // Only pending and approved events block duplicates, so a fact whose earlier copy was rejected
    // or revoked can be recorded again.
    std::set<StoryEventSignature> known;
    for (const StoryEvent& event : events)
        if (event.status() == StoryEvent::PENDING || event.status() == StoryEvent::APPROVED)
            known.insert(event.signature());
    int added = 0;
    for (const StoryEvent& event : new_events) {
        // Also drops duplicates among new_events themselves, keeping the first.
        if (!known.insert(event.signature()).second) continue;
        events.append(event);
        ++added;
    }
    // Nothing is written when every event was already known.
    if (added > 0) save_all(events);
    return added;
}

StoryEvent StoryEventRepository::add(const StoryEvent& event) const {
    PathLockGuard guard(path_);
    QList<StoryEvent> events = load_all();
    for (const StoryEvent& stored : events)
        if (stored.event_id() == event.event_id()) throw RuntimeError(QStringLiteral("正文事件識別碼已存在。"));
    events.append(event);
    save_all(events);
    return event;
}

int StoryEventRepository::replace(const QList<StoryEvent>& updated_events) const {
    // An empty list returns 0 without locking or reading.
    if (updated_events.isEmpty()) return 0;
    PathLockGuard guard(path_);
    QList<StoryEvent> events = load_all();
    QHash<QString, qsizetype> places;
    for (qsizetype i = 0; i < events.size(); ++i) places.insert(events[i].event_id(), i);
    for (const StoryEvent& updated : updated_events) {
        const auto place = places.constFind(updated.event_id());
        // One unknown id throws before saving, so none of the updates are kept.
        if (place == places.cend()) throw RuntimeError(QStringLiteral("找不到要更新的正文事件。"));
        // The updated event takes the stored one's place, so file order is kept. An id given twice
        // keeps its last version, yet the count still includes both.
        events[*place] = updated;
    }
    save_all(events);
    return static_cast<int>(updated_events.size());
}

bool StoryEventRepository::remove(const QString& event_id) const {
    PathLockGuard guard(path_);
    QList<StoryEvent> events = load_all();
    // removeIf returns how many events went; zero means no write and false.
    if (events.removeIf([&](const StoryEvent& event) { return event.event_id() == event_id; }) == 0) return false;
    save_all(events);
    return true;
}

QList<StoryEvent> StoryEventRepository::load_approved(const QString& chapter_id) const {
    // An empty chapter_id gives the approved events of every chapter.
    return approved_of(load_all(), chapter_id);
}

// Takes the list by value and filters that copy in place.
QList<StoryEvent> StoryEventRepository::approved_of(QList<StoryEvent> events, const QString& chapter_id) {
    events.removeIf([&](const StoryEvent& event) {
        return event.status() != StoryEvent::APPROVED || (!chapter_id.isEmpty() && event.chapter_id() != chapter_id);
    });
    return events;
}
