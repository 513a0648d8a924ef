/*
 * Reads and writes the growth log, a JSON object holding an "events" list and an "errors" list.
 * Loading first tries a one-pass scanner that accepts only the common shape; whenever it gives up,
 * the file is parsed in full and each record is built through its from_dict, which gives the error
 * messages. Both paths end with the duplicate-id check. Saving trims both lists to their count
 * limits, encodes each record as an indented piece, and drops the oldest pieces until the computed
 * size fits MAX_FILE_BYTES, then replaces the file under the path lock. Appends and deletes take
 * the lock, load, change the lists and save.
 */
#include "app/growth/growth_record_repository.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_scanner.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

const QString GROWTH_TOO_LARGE = QStringLiteral("成長紀錄超過安全大小限制。");
const QString GROWTH_READ_FAILED = QStringLiteral("無法讀取成長紀錄：");
const StoreMessages GROWTH_MESSAGES = {GROWTH_TOO_LARGE, GROWTH_READ_FAILED, QStringLiteral("無法儲存成長紀錄：")};
const QString GROWTH_BAD_LISTS = QStringLiteral("成長紀錄內容格式不正確。");
const QString GROWTH_TOO_MANY = QStringLiteral("成長或錯誤紀錄筆數超過安全限制。");
const QString GROWTH_BAD_RECORD = QStringLiteral("成長紀錄內容不正確：");

// Each list is checked on its own, so an event and an error may share an id. It throws at the
// first repeat met in stored order.
void check_growth_ids(const GrowthLog& log) {
    QSet<QString> ids;
    ids.reserve(log.events.size());
    for (const GrowthEvent& event : log.events) {
        if (ids.contains(event.event_id())) throw RuntimeError(QStringLiteral("成長紀錄包含重複識別碼。"));
        ids.insert(event.event_id());
    }
    // Emptying the set keeps event ids from being compared with error ids.
    ids.clear();
    for (const GrowthError& error : log.errors) {
        if (ids.contains(error.error_id())) throw RuntimeError(QStringLiteral("錯誤紀錄包含重複識別碼。"));
        ids.insert(error.error_id());
    }
}

// ---- The one-pass reader of the common shape ------------------------------------------------
// Records whose members are strings or null (and a boolean "resolved"), each with its id, in an
// object holding each list once. Anything else, a record the constructor refuses included, gives
// up and leaves the file to the general path, which alone gives the messages.

// Reads the members of one record object into `values` by their place in `keys`; a repeated or
// non-text member gives up. `flag`, when given, names the one boolean member and receives it.
template <size_t N>
void scan_growth_members(JsonScanner& in, const std::array<const char*, N>& keys, std::array<QString, N>& values,
                         const char* flag = nullptr, bool* flag_value = nullptr) {
    // Index i marks whether keys[i] was met. A key met twice gives up rather than choosing one of
    // its two values.
    std::array<bool, N> seen{};
    bool flag_seen = false;
    in.expect('{');
    in.members([&](const QString& key) {
        for (size_t i = 0; i < N; ++i) {
            if (key != QLatin1String(keys[i])) continue;
            if (seen[i]) throw JsonScanGiveUp{};
            seen[i] = true;
            values[i] = in.text_or_null();
            return;
        }
        if (flag && key == QLatin1String(flag)) {
            if (flag_seen) throw JsonScanGiveUp{};
            flag_seen = true;
            // The flag accepts only true, false or null. Null leaves *flag_value as the caller set
            // it, which is false in scan_growth_error.
            if (in.peek() == 't') {
                in.literal("true");
                *flag_value = true;
            } else if (in.peek() == 'f') {
                in.literal("false");
                *flag_value = false;
            } else if (!in.null_next()) {
                throw JsonScanGiveUp{};
            }
            return;
        }
        // Members that are neither in `keys` nor the flag are skipped, so extra fields alone never
        // send the file to the general path.
        in.skip_value(4);
    });
}

// A key's place here is its index in the scanned values, so v[10] in scan_growth_event is
// "event_id".
const std::array<const char*, 12> GROWTH_EVENT_KEYS = {
    "entity_type", "entity_id", "entity_name", "event_type", "before",   "after",
    "chapter_id",  "chapter_title", "evidence", "source",    "event_id", "created_at"};
const std::array<const char*, 8> GROWTH_ERROR_KEYS = {"operation", "message",  "entity_type", "entity_id",
                                                      "entity_name", "context", "error_id",   "created_at"};

GrowthEvent scan_growth_event(JsonScanner& in) {
    std::array<QString, 12> v;
    scan_growth_members(in, GROWTH_EVENT_KEYS, v);
    // An empty id gives up. Only the general path fills a missing id, through missing_record_id.
    if (v[10].isEmpty()) throw JsonScanGiveUp{};  // the general path derives the stable id
    try {
        return GrowthEvent(GrowthEvent::Fields{.entity_type = v[0], .entity_id = v[1], .entity_name = v[2],
                                               .event_type = v[3], .before = v[4], .after = v[5],
                                               .chapter_id = v[6], .chapter_title = v[7], .evidence = v[8],
                                               .source = v[9], .event_id = v[10], .created_at = v[11]});
    } catch (const ValueError&) {
        // A refused record becomes a give-up, so the general path reads the file again and reports
        // the refusal with its message.
        throw JsonScanGiveUp{};
    }
}

GrowthError scan_growth_error(JsonScanner& in) {
    std::array<QString, 8> v;
    bool resolved = false;
    scan_growth_members(in, GROWTH_ERROR_KEYS, v, "resolved", &resolved);
    // v[6] is "error_id".
    if (v[6].isEmpty()) throw JsonScanGiveUp{};
    try {
        return GrowthError(GrowthError::Fields{.operation = v[0], .message = v[1], .entity_type = v[2],
                                               .entity_id = v[3], .entity_name = v[4], .context = v[5],
                                               .resolved = resolved, .error_id = v[6], .created_at = v[7]});
    } catch (const ValueError&) {
        throw JsonScanGiveUp{};
    }
}

// Gives none for any file outside the common shape, including bad JSON, and log_from_bytes then
// parses it again. An object with neither list gives an empty log.
std::optional<GrowthLog> scan_growth_log(const QByteArray& bytes) {
    try {
        JsonScanner in(bytes);
        GrowthLog log;
        bool events_seen = false;
        bool errors_seen = false;
        in.skip_space();
        in.expect('{');
        in.members([&](const QString& key) {
            if (key == QLatin1String("events")) {
                if (events_seen) throw JsonScanGiveUp{};
                events_seen = true;
                in.expect('[');
                in.items([&] {
                    // The count is checked before appending, so a list one past MAX_EVENTS gives
                    // up and the general path reports it as too many.
                    if (log.events.size() >= GrowthRecordRepository::MAX_EVENTS) throw JsonScanGiveUp{};
                    log.events.append(scan_growth_event(in));
                });
            } else if (key == QLatin1String("errors")) {
                if (errors_seen) throw JsonScanGiveUp{};
                errors_seen = true;
                in.expect('[');
                in.items([&] {
                    if (log.errors.size() >= GrowthRecordRepository::MAX_ERRORS) throw JsonScanGiveUp{};
                    log.errors.append(scan_growth_error(in));
                });
            } else {
                // Other top-level members, such as "format_version", are skipped.
                in.skip_value(1);
            }
        });
        // Anything after the closing brace gives up.
        in.expect_end();
        return log;
    } catch (const JsonScanGiveUp&) {
        return std::nullopt;
    }
}

// ---- The general path --------------------------------------------------------------------------

// The member `key` of the top level: nullptr when missing, else the list (not a list: refused).
const ordered_json* growth_list(const ordered_json& data, const char* key) {
    const auto member = data.find(key);
    if (member == data.end()) return nullptr;
    // A present member that is not a list is refused, while a missing one counts as empty.
    if (!member->is_array()) throw RuntimeError(GROWTH_BAD_LISTS);
    return &*member;
}

template <typename Record>
void read_growth_records(const ordered_json* list, const char* id_key, QList<Record>& out) {
    // A missing list leaves `out` empty.
    if (!list) return;
    out.reserve(static_cast<qsizetype>(list->size()));
    qsizetype position = 0;
    for (const ordered_json& item : *list) {
        try {
            // `position` is the item's index in its list. It is passed with the id key to
            // missing_record_id, so a record without an id can get one from its place. A
            // non-object passes an empty string and is left for from_dict to judge.
            const QString missing = item.is_object() ? missing_record_id(position, item, id_key) : QString();
            out.append(Record::from_dict(item, missing));
        } catch (const ValueError& error) {
            // The ValueError's message follows the bad-record prefix, so the reason reaches the
            // page's failure text.
            throw RuntimeError(GROWTH_BAD_RECORD + error.message());
        }
        ++position;
    }
}

// ---- Writing -----------------------------------------------------------------------------------

// One record as it stands in its list in the file: its own encoding indented by two more levels.
std::string growth_piece(const ordered_json& record) {
    // Each line break in the record's own encoding is followed by four spaces, so its inner lines
    // sit two levels deeper. For example "{\n  \"a\": 1\n}" becomes "{\n      \"a\": 1\n    }".
    const std::string own = dump_json(record, JsonTextOptions::store());
    std::string piece;
    piece.reserve(own.size() + own.size() / 8);
    for (const char c : own) {
        piece += c;
        if (c == '\n') piece += "    ";
    }
    return piece;
}

// The bytes a list of pieces takes in the file, from "[" to "]".
qint64 growth_list_bytes(qint64 piece_bytes, qsizetype count) {
    // "[", then per piece a line break, four spaces and the piece, "," between pieces, "\n  ]".
    return count == 0 ? 2 : 1 + piece_bytes + 5 * count + (count - 1) + 4;
}

void append_growth_list(std::string& out, const std::vector<std::string>& pieces, size_t from) {
    // An empty list, or one whose pieces were all dropped, is written as "[]". This matches the 2
    // bytes that growth_list_bytes counts for zero pieces.
    if (from == pieces.size()) {
        out += "[]";
        return;
    }
    out += '[';
    for (size_t i = from; i < pieces.size(); ++i) {
        if (i > from) out += ',';
        // The five bytes per piece and the commas are what growth_list_bytes counts. Two 10-byte
        // pieces give 1 + 20 + 10 + 1 + 4 = 36 bytes.
        out += "\n    ";
        out += pieces[i];
    }
    out += "\n  ]";
}

template <typename Record>
std::vector<std::string> growth_pieces(const QList<Record>& records, qint64& total) {
    std::vector<std::string> pieces;
    pieces.reserve(static_cast<size_t>(records.size()));
    total = 0;
    for (const Record& record : records) {
        // `total` sums the piece sizes, so file sizes can be computed without building the text.
        pieces.push_back(growth_piece(record.to_dict()));
        total += static_cast<qint64>(pieces.back().size());
    }
    return pieces;
}

}  // namespace

// The path is resolved once, and every read, write and lock uses this same path.
GrowthRecordRepository::GrowthRecordRepository(const QString& storage_path) : path_(resolved_path(storage_path)) {}

GrowthLog GrowthRecordRepository::load() const {
    // Writes replace the file in one rename, so a read needs no lock to see a whole file.
    const std::optional<QByteArray> bytes =
        read_store_bytes(path_, JsonReadOptions{.max_bytes = MAX_FILE_BYTES}, GROWTH_MESSAGES);
    // When read_store_bytes gives no bytes, the log is empty.
    return bytes ? log_from_bytes(*bytes) : GrowthLog{};
}

GrowthLog GrowthRecordRepository::log_from_bytes(const QByteArray& bytes) {
    // Checked here as well because callers may pass bytes that did not come through load.
    if (bytes.size() > MAX_FILE_BYTES) throw RuntimeError(GROWTH_TOO_LARGE);
    if (std::optional<GrowthLog> scanned = scan_growth_log(bytes)) {
        check_growth_ids(*scanned);
        return std::move(*scanned);
    }
    ordered_json data;
    try {
        data = parse_json(bytes);
    } catch (const ValueError& error) {
        throw RuntimeError(GROWTH_READ_FAILED + error.message());
    }
    if (!data.is_object()) throw RuntimeError(QStringLiteral("成長紀錄必須是 JSON 物件。"));
    const ordered_json* events = growth_list(data, "events");
    const ordered_json* errors = growth_list(data, "errors");
    // The count limits are enforced before any record is built.
    if ((events && events->size() > static_cast<size_t>(MAX_EVENTS)) ||
        (errors && errors->size() > static_cast<size_t>(MAX_ERRORS)))
        throw RuntimeError(GROWTH_TOO_MANY);
    GrowthLog log;
    read_growth_records(events, "event_id", log.events);
    read_growth_records(errors, "error_id", log.errors);
    check_growth_ids(log);
    return log;
}

void GrowthRecordRepository::save(const QList<GrowthEvent>& events, const QList<GrowthError>& errors) const {
    // Size trimming keeps at least the newest event and the newest error.
    save_keeping(events, errors, 1, 1);
}

void GrowthRecordRepository::save_keeping(QList<GrowthEvent> events, QList<GrowthError> errors, int kept_events,
                                          int kept_errors) const {
    // Count trimming removes entries from the front of each list, for example the first three when
    // there are MAX_EVENTS + 3.
    if (events.size() > MAX_EVENTS) events.remove(0, events.size() - MAX_EVENTS);
    if (errors.size() > MAX_ERRORS) errors.remove(0, errors.size() - MAX_ERRORS);
    const GrowthLog log{events, errors};
    // Ids are checked after trimming and before anything is written.
    check_growth_ids(log);

    qint64 event_bytes = 0;
    qint64 error_bytes = 0;
    const std::vector<std::string> event_pieces = growth_pieces(events, event_bytes);
    const std::vector<std::string> error_pieces = growth_pieces(errors, error_bytes);
    static const std::string HEAD = "{\n  \"format_version\": " + std::to_string(FORMAT_VERSION) + ",\n  \"events\": ";
    static const std::string MIDDLE = ",\n  \"errors\": ";
    static const std::string TAIL = "\n}\n";
    // Gives the file's size if the lists started at these indexes, using only the piece totals.
    const auto file_bytes = [&](size_t first_event, size_t first_error) {
        return static_cast<qint64>(HEAD.size() + MIDDLE.size() + TAIL.size()) +
               growth_list_bytes(event_bytes, static_cast<qsizetype>(event_pieces.size() - first_event)) +
               growth_list_bytes(error_bytes, static_cast<qsizetype>(error_pieces.size() - first_error));
    };
    // The oldest events go first, then the oldest errors, never the last `kept_*` of either.
    size_t first_event = 0;
    size_t first_error = 0;
    // With 5 pieces and kept 1, this is 4, so pieces 0 to 3 may be dropped. A kept count above the
    // piece count leaves none droppable.
    const size_t last_droppable_event = event_pieces.size() - std::min<size_t>(kept_events, event_pieces.size());
    const size_t last_droppable_error = error_pieces.size() - std::min<size_t>(kept_errors, error_pieces.size());
    // Drops one piece per round: events until only the kept ones remain, then errors. It throws
    // once nothing droppable is left and the size is still too large.
    while (file_bytes(first_event, first_error) > MAX_FILE_BYTES) {
        if (first_event < last_droppable_event) {
            event_bytes -= static_cast<qint64>(event_pieces[first_event++].size());
        } else if (first_error < last_droppable_error) {
            error_bytes -= static_cast<qint64>(error_pieces[first_error++].size());
        } else {
            throw RuntimeError(GROWTH_TOO_LARGE);
        }
    }

    std::string out;
    // Reserves the exact final size that file_bytes computes.
    out.reserve(static_cast<size_t>(file_bytes(first_event, first_error)));
    out += HEAD;
    append_growth_list(out, event_pieces, first_event);
    out += MIDDLE;
    append_growth_list(out, error_pieces, first_error);
    out += TAIL;

    // The appending and deleting callers already hold a guard on this path when they reach this
    // line.
    const PathLockGuard guard(path_);
    try {
        // fromRawData does not copy the bytes, and `out` lives until the write returns.
        write_file_atomically(path_, QByteArray::fromRawData(out.data(), static_cast<qsizetype>(out.size())));
    } catch (const std::exception& error) {
        // Any std::exception from the write becomes a RuntimeError carrying the save prefix.
        throw RuntimeError(GROWTH_MESSAGES.write_prefix + error_message(error));
    }
}

void GrowthRecordRepository::append_event(const GrowthEvent& event) const { append_events({event}); }

void GrowthRecordRepository::append_events(const QList<GrowthEvent>& events) const {
    // An empty batch neither takes the lock nor writes.
    if (events.isEmpty()) return;
    const PathLockGuard guard(path_);
    GrowthLog log = load();
    log.events.append(events);
    // Keeping the whole batch means size trimming never drops the new events. A kept count of 0
    // for errors lets every old error go.
    save_keeping(std::move(log.events), std::move(log.errors), static_cast<int>(events.size()), 0);
}

void GrowthRecordRepository::append_error(const GrowthError& error) const {
    const PathLockGuard guard(path_);
    GrowthLog log = load();
    log.errors.append(error);
    // Only the new error is protected; size trimming may drop every event.
    save_keeping(std::move(log.events), std::move(log.errors), 0, 1);
}

bool GrowthRecordRepository::delete_error(const QString& error_id) const {
    const PathLockGuard guard(path_);
    GrowthLog log = load();
    const auto found = std::find_if(log.errors.cbegin(), log.errors.cend(),
                                    [&](const GrowthError& error) { return error.error_id() == error_id; });
    // An unknown id returns false and leaves the file untouched.
    if (found == log.errors.cend()) return false;
    log.errors.erase(found);
    // Saving goes through save, so trimming keeps at least one event and one error.
    save(log.events, log.errors);
    return true;
}
