#include "app/story_design/story_design_repository.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/json_scanner.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"
#include "app/common/text.h"

#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <bitset>
#include <utility>
#include <vector>

namespace {

const QString TOO_LARGE = QStringLiteral("故事設計資料超過安全大小限制。");

RuntimeError read_error(const std::exception& cause) {
    return RuntimeError(QStringLiteral("無法讀取故事設計資料：") + error_message(cause));
}

template <typename Record, typename Fields>
bool has_repeated_id(const QList<Record>& records, QString Fields::*id) {
    QSet<QString> seen;
    seen.reserve(records.size());
    for (const Record& record : records) {
        if (seen.contains(record.*id)) return true;
        seen.insert(record.*id);
    }
    return false;
}

// ---- The one-pass reader of the common shape ------------------------------------------------
// A design object whose blueprint and style are objects of texts (or null), and whose beats and
// foreshadows are lists of record objects. It reads what save writes and the plain leniencies of
// the general parse that cost nothing to match: missing members, null texts, unknown members, a
// whole number given as an integer, true, false or null. It gives up on everything else: texts that
// are no strings (their Python text form), numbers as texts or with a fraction, a member named twice
// (the general parse keeps the last), a record without an id or a time (which the general parse
// makes anew, so no two reads agree), a record the constructor refuses, and every error.

template <typename Fields>
using ScanTextKeys = std::vector<std::pair<QLatin1String, QString Fields::*>>;

template <typename Fields>
ScanTextKeys<Fields> scan_text_keys(const std::vector<StoryTextField<Fields>>& fields, const ScanTextKeys<Fields>& more) {
    ScanTextKeys<Fields> keys = more;
    for (const auto& field : fields) keys.emplace_back(QLatin1String(field.key), field.member);
    return keys;
}

// A whole number in one of its common forms: null, false and 0 give `fallback`, true 1, another
// integer itself.
qint64 scan_whole_number(JsonScanner& in, qint64 fallback) {
    switch (in.peek()) {
    case 'n': in.literal("null"); return fallback;
    case 't': in.literal("true"); return 1;
    case 'f': in.literal("false"); return fallback;
    default: {
        const qint64 value = in.integer();
        return value == 0 ? fallback : value;
    }
    }
}

// The members of one record object (its "{" next; `depth` containers around its members): the
// texts named in `texts` as strings or null, the one whole number `number_key` (when given) into
// `number`; other members are checked and skipped.
template <typename Fields>
void scan_record_members(JsonScanner& in, int depth, Fields& record, const ScanTextKeys<Fields>& texts,
                         const char* number_key = nullptr, qint64* number = nullptr) {
    std::bitset<32> seen;
    in.expect('{');
    in.members([&](const QString& key) {
        for (size_t i = 0; i < texts.size(); ++i) {
            if (key != texts[i].first) continue;
            if (seen.test(i)) throw JsonScanGiveUp{};
            seen.set(i);
            record.*texts[i].second = in.text_or_null();
            return;
        }
        if (number_key && key == QLatin1String(number_key)) {
            if (seen.test(texts.size())) throw JsonScanGiveUp{};
            seen.set(texts.size());
            *number = scan_whole_number(in, *number);
            return;
        }
        in.skip_value(depth);
    });
}

// A blueprint or style profile: null or an object of texts.
template <typename Record>
Record scan_text_record(JsonScanner& in) {
    static const ScanTextKeys<typename Record::Init> keys = scan_text_keys<typename Record::Init>(Record::fields(), {});
    typename Record::Init init;
    if (!in.null_next()) scan_record_members(in, 2, init, keys);
    return Record::from_stored(std::move(init));
}

// The whole number of a beat or foreshadow: its member, where the record keeps it, the value of a
// missing or false one, and the range it is held to.
template <typename Fields>
struct ScanWholeNumber {
    const char* key;
    int Fields::*member;
    qint64 fallback;
    qint64 low;
    qint64 high;
};

// A beat or foreshadow whose id and times were stored, cleaned as the general parse cleans it.
template <typename Record>
Record scan_story_record(JsonScanner& in, const ScanTextKeys<typename Record::Init>& texts,
                         const ScanWholeNumber<typename Record::Init>& number, QString Record::Init::*id) {
    typename Record::Init init;
    qint64 value = number.fallback;
    scan_record_members(in, 3, init, texts, number.key, &value);
    init.*number.member = static_cast<int>(std::clamp(value, number.low, number.high));
    if (text::trimmed(init.*id).isEmpty() || init.created_at.isEmpty() || init.updated_at.isEmpty()) throw JsonScanGiveUp{};
    try {
        return Record::from_stored(std::move(init));
    } catch (const ValueError&) {
        throw JsonScanGiveUp{};
    }
}

PlotBeat scan_beat(JsonScanner& in) {
    using F = PlotBeatFields;
    static const ScanTextKeys<F> texts = scan_text_keys<F>(
        PlotBeat::detail_fields(), {{QLatin1String("title"), &F::title},
                                    {QLatin1String("beat_id"), &F::beat_id},
                                    {QLatin1String("created_at"), &F::created_at},
                                    {QLatin1String("updated_at"), &F::updated_at}});
    static const ScanWholeNumber<F> order{"order", &F::order, PlotBeat::MIN_ORDER, PlotBeat::MIN_ORDER,
                                          PlotBeat::MAX_ORDER};
    return scan_story_record<PlotBeat>(in, texts, order, &F::beat_id);
}

ForeshadowItem scan_foreshadow(JsonScanner& in) {
    using F = ForeshadowItemFields;
    static const ScanTextKeys<F> texts = scan_text_keys<F>(
        ForeshadowItem::detail_fields(), {{QLatin1String("title"), &F::title},
                                          {QLatin1String("status"), &F::status},
                                          {QLatin1String("item_id"), &F::item_id},
                                          {QLatin1String("created_at"), &F::created_at},
                                          {QLatin1String("updated_at"), &F::updated_at}});
    static const ScanWholeNumber<F> importance{"importance", &F::importance, ForeshadowItem::DEFAULT_IMPORTANCE,
                                               ForeshadowItem::MIN_IMPORTANCE, ForeshadowItem::MAX_IMPORTANCE};
    return scan_story_record<ForeshadowItem>(in, texts, importance, &F::item_id);
}

}  // namespace

StoryDesignRepository::StoryDesignRepository(const QString& path) : storage_path(resolved_path(path)) {}

StoryDesignDocument StoryDesignRepository::load() const {
    std::optional<QByteArray> bytes;
    try {
        bytes = read_store_bytes(storage_path, JsonReadOptions{.max_bytes = MAX_FILE_BYTES});
    } catch (const StoreTooLargeError&) {
        throw RuntimeError(TOO_LARGE);
    } catch (const std::exception& error) {
        throw read_error(error);
    }
    if (!bytes) return StoryDesignDocument();
    return document_from_bytes(*bytes);
}

StoryDesignDocument StoryDesignRepository::document_from_bytes(const QByteArray& bytes) {
    std::optional<StoryDesignDocument> document = scan_document(bytes);
    if (!document) document = parse_document(bytes);
    validate(*document);
    return std::move(*document);
}

StoryDesignDocument StoryDesignRepository::parse_document(const QByteArray& bytes) {
    try {
        return StoryDesignDocument::from_dict(parse_json(bytes));
    } catch (const std::exception& error) {
        throw read_error(error);
    }
}

std::optional<StoryDesignDocument> StoryDesignRepository::scan_document(const QByteArray& bytes) {
    try {
        JsonScanner in(bytes);
        StoryDesignDocument document;
        std::bitset<4> seen;
        const auto once = [&](size_t member) {
            if (seen.test(member)) throw JsonScanGiveUp{};
            seen.set(member);
        };
        in.skip_space();
        in.expect('{');
        in.members([&](const QString& key) {
            if (key == QLatin1String("blueprint")) {
                once(0);
                document.blueprint = scan_text_record<StoryBlueprint>(in);
            } else if (key == QLatin1String("style")) {
                once(1);
                document.style = scan_text_record<StyleProfile>(in);
            } else if (key == QLatin1String("beats")) {
                once(2);
                in.expect('[');
                in.items([&] { document.beats.append(scan_beat(in)); });
            } else if (key == QLatin1String("foreshadows")) {
                once(3);
                in.expect('[');
                in.items([&] { document.foreshadows.append(scan_foreshadow(in)); });
            } else {
                in.skip_value(1);
            }
        });
        in.expect_end();
        return document;
    } catch (const JsonScanGiveUp&) {
        return std::nullopt;
    }
}

void StoryDesignRepository::save(const StoryDesignDocument& document) const {
    validate(document);
    JsonWriteOptions options;
    options.max_bytes = MAX_FILE_BYTES;
    QMutexLocker locker(&path_lock(storage_path));
    try {
        write_json_file(storage_path, document.to_dict(), options);
    } catch (const StoreTooLargeError&) {
        throw RuntimeError(TOO_LARGE);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("無法儲存故事設計資料：") + error_message(error));
    }
}

StoryDesignDocument StoryDesignRepository::update(const std::function<void(StoryDesignDocument&)>& change) const {
    QMutexLocker locker(&path_lock(storage_path));
    StoryDesignDocument document = load();
    change(document);
    save(document);
    return document;
}

void StoryDesignRepository::validate(const StoryDesignDocument& document) {
    if (document.beats.size() > MAX_BEATS)
        throw RuntimeError(QStringLiteral("大綱節點最多只能保存 %1 筆。").arg(MAX_BEATS));
    if (document.foreshadows.size() > MAX_FORESHADOWS)
        throw RuntimeError(QStringLiteral("伏筆最多只能保存 %1 筆。").arg(MAX_FORESHADOWS));
    if (has_repeated_id(document.beats, &PlotBeat::beat_id))
        throw RuntimeError(QStringLiteral("大綱節點含有重複識別碼。"));
    if (has_repeated_id(document.foreshadows, &ForeshadowItem::item_id))
        throw RuntimeError(QStringLiteral("伏筆資料含有重複識別碼。"));
}
