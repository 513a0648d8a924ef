#include "app/manuscript_analysis/fast_classification_cache.h"

#include "app/common/json_scanner.h"
#include "app/common/json_store.h"
#include "app/common/store_json_writer.h"

#include <climits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Reads the cache file in exactly the layout that StoreJsonWriter gives the scan's values (indent
// 2, keys in record order, texts escaped only where JSON needs it, a line feed at the end) and
// gives up at the first byte that differs. What it accepts is therefore exactly a full write of
// what it decodes, and each value reads as the record's from_dict reads it; a value from_dict
// refuses gives up too, leaving the general reader to decide.
class WrittenLayoutReader {
public:
    explicit WrittenLayoutReader(const QByteArray& bytes) : in_(bytes), begin_(bytes.constData()) {}

    size_t offset() const { return static_cast<size_t>(in_.position() - begin_); }

    void open_object() { in_.expect('{'); }
    // The key of a member of an object on a line at `level` (the key's quotes and ": " included).
    void member(int level, std::string_view key, bool first = false) {
        if (!first) in_.expect(',');
        in_.literal(line_start(level + 1));
        in_.literal(key);
    }
    void close_object(int level) {
        in_.literal(line_start(level));
        in_.expect('}');
    }
    void end_of_file() {
        in_.literal("\n");
        if (!in_.at_end()) throw JsonScanGiveUp{};
    }

    QString text() {
        const char* start = in_.position();
        QString value;
        in_.string(&value);
        const std::string_view raw(start, static_cast<size_t>(in_.position() - start));
        // Without a backslash the bytes are the text's own UTF-8, as the writer gives it; an escape
        // is compared with the writer's spelling of the text (the only spelling accepted).
        if (raw.find('\\') != std::string_view::npos) {
            std::string spelled;
            append_json_string(spelled, to_std(value), false);
            if (spelled != raw) throw JsonScanGiveUp{};
        }
        return value;
    }

    // A count as from_dict takes it: a whole number from 0 to INT_MAX.
    int count() {
        if (in_.peek() == '-') throw JsonScanGiveUp{};
        const qint64 value = in_.integer();
        if (value > INT_MAX) throw JsonScanGiveUp{};
        return static_cast<int>(value);
    }

    // A list whose "[" opens on a line at `level`, each element read by `item` with its own level.
    template <typename Item>
    void list(int level, Item&& item) {
        in_.expect('[');
        if (in_.peek() == ']') {
            in_.expect(']');
            return;
        }
        while (true) {
            in_.literal(line_start(level + 1));
            item(level + 1);
            if (in_.peek() != ',') break;
            in_.expect(',');
        }
        in_.literal(line_start(level));
        in_.expect(']');
    }

    QStringList texts(int level) {
        QStringList values;
        list(level, [&](int) { values.append(text()); });
        return values;
    }

    ClassificationEvidence evidence(int level) {
        ClassificationEvidence evidence;
        open_object();
        member(level, R"("chapter_title": )", true);
        evidence.chapter_title = text();
        member(level, R"("excerpt": )");
        evidence.excerpt = text();
        member(level, R"("reason": )");
        evidence.reason = text();
        close_object(level);
        return evidence;
    }

    ClassificationCandidate candidate(int level) {
        ClassificationCandidate candidate;
        open_object();
        member(level, R"("category": )", true);
        candidate.category = text();
        member(level, R"("name": )");
        candidate.name = text();
        member(level, R"("confidence": )");
        candidate.confidence = text();
        if (candidate.category.isEmpty() || candidate.confidence.isEmpty()) throw JsonScanGiveUp{};
        member(level, R"("status": )");
        candidate.status = text();
        member(level, R"("occurrences": )");
        candidate.occurrences = count();
        member(level, R"("evidences": )");
        list(level + 1, [&](int item_level) { candidate.evidences.append(evidence(item_level)); });
        close_object(level);
        return candidate;
    }

    ChapterScan chapter(int level) {
        ChapterScan scan;
        open_object();
        member(level, R"("unit_id": )", true);
        scan.unit_id = text();
        member(level, R"("chapter_title": )");
        scan.chapter_title = text();
        member(level, R"("digest": )");
        scan.digest = text();
        member(level, R"("characters": )");
        scan.characters = count();
        member(level, R"("summary": )");
        scan.summary = text();
        member(level, R"("key_sentences": )");
        scan.key_sentences = texts(level + 1);
        member(level, R"("event_evidence": )");
        scan.event_evidence = texts(level + 1);
        member(level, R"("candidates": )");
        list(level + 1, [&](int item_level) { scan.candidates.append(candidate(item_level)); });
        close_object(level);
        return scan;
    }

    JsonScanner& scanner() { return in_; }

private:
    // A line feed and the indentation of a line at `level`.
    static std::string_view line_start(int level) {
        static const std::string LINE = std::string("\n").append(2 * 16, ' ');
        if (level > 16) throw JsonScanGiveUp{};
        return std::string_view(LINE).substr(0, 1 + 2 * static_cast<size_t>(level));
    }

    JsonScanner in_;
    const char* begin_;
};

// A generous estimate of the text of the chapters (three bytes per UTF-16 unit, and room for each
// value's key, quotes and indentation): a long manuscript's file is then encoded into one buffer
// instead of one that grows by doubling, each step copying the text and touching fresh pages.
size_t text_bytes_bound(const QList<ChapterScan>& chapters) {
    constexpr size_t PER_VALUE = 48;
    const auto text = [](const QString& value) { return 3 * static_cast<size_t>(value.size()) + PER_VALUE; };
    size_t bytes = 256;
    for (const ChapterScan& scan : chapters) {
        bytes += text(scan.unit_id) + text(scan.chapter_title) + text(scan.digest) + text(scan.summary) + 2 * PER_VALUE;
        for (const QString& line : scan.key_sentences) bytes += text(line);
        for (const QString& line : scan.event_evidence) bytes += text(line);
        for (const ClassificationCandidate& candidate : scan.candidates) {
            bytes += text(candidate.category) + text(candidate.name) + text(candidate.confidence) +
                     text(candidate.status) + 2 * PER_VALUE;
            for (const ClassificationEvidence& evidence : candidate.evidences)
                bytes += text(evidence.chapter_title) + text(evidence.excerpt) + text(evidence.reason) + PER_VALUE;
        }
    }
    return bytes;
}

}  // namespace

FastClassificationCache FastClassificationCache::read(const QString& path, const QString& catalog_digest,
                                                      qint64 max_bytes) {
    FastClassificationCache cache;
    std::optional<QByteArray> bytes;
    try {
        bytes = read_store_bytes(path, JsonReadOptions{.max_bytes = max_bytes, .allow_bom = false});
    } catch (const std::exception&) {
        return cache;  // an unreadable cache only costs a full scan
    }
    if (!bytes) return cache;
    cache.bytes_ = std::move(*bytes);
    if (!cache.read_written_layout(catalog_digest)) cache.read_general(catalog_digest);
    return cache;
}

bool FastClassificationCache::read_written_layout(const QString& catalog_digest) {
    bool same_catalog = false;
    try {
        WrittenLayoutReader in(bytes_);
        in.open_object();
        in.member(0, R"("cache_version": )", true);
        in.scanner().literal(std::to_string(VERSION));
        in.member(0, R"("catalog_digest": )");
        same_catalog = in.text() == catalog_digest;
        in.member(0, R"("source_digest": )");
        source_digest_ = in.text();
        in.member(0, R"("chapters": )");
        in.list(1, [&](int level) {
            const size_t start = in.offset();
            ChapterScan scan = in.chapter(level);
            const auto place = static_cast<qsizetype>(spans_.size());
            spans_.emplace_back(start, in.offset());
            const QString unit = scan.unit_id;
            Entry entry{place, scan.digest, std::move(scan), {}};
            entries_.insert(unit, std::move(entry));
        });
        in.close_object(0);
        in.end_of_file();
    } catch (const JsonScanGiveUp&) {
        entries_.clear();
        spans_.clear();
        return false;
    }
    // A file of another catalog reads as empty, as the general reader would read it.
    if (!same_catalog) {
        entries_.clear();
        spans_.clear();
        return true;
    }
    written_layout_ = true;
    return true;
}

void FastClassificationCache::read_general(const QString& catalog_digest) {
    ordered_json data;
    try {
        data = parse_json(bytes_, false);
    } catch (const std::exception&) {
        return;
    }
    bytes_.clear();
    if (!data.is_object()) return;
    const auto version = data.find("cache_version");
    if (version == data.end() || !version->is_number() || version->is_number_float() ||
        version->get<qint64>() != VERSION)
        return;
    const auto digest = data.find("catalog_digest");
    if (digest == data.end() || !digest->is_string() || to_q(digest->get<std::string>()) != catalog_digest) return;
    const auto chapters = data.find("chapters");
    if (chapters == data.end() || !chapters->is_array()) return;
    qsizetype place = 0;
    for (ordered_json& item : *chapters) {
        if (!item.is_object()) {
            ++place;
            continue;
        }
        Entry entry{place++, json_text_field(item, "digest"), std::nullopt, {}};
        const QString unit = json_text_field(item, "unit_id");
        entry.data = std::move(item);
        entries_.insert(unit, std::move(entry));
    }
}

std::optional<ChapterScan> FastClassificationCache::take(const QString& unit_id, const QString& digest,
                                                         qsizetype& place) {
    place = -1;
    const auto found = entries_.find(unit_id);
    if (found == entries_.end() || found->digest != digest) return std::nullopt;
    std::optional<ChapterScan> scan;
    if (found->scan) {
        scan = std::move(found->scan);
    } else {
        try {
            scan = ChapterScan::from_dict(found->data);
        } catch (const std::invalid_argument&) {
            return std::nullopt;  // a damaged entry is scanned again
        }
    }
    place = found->place;
    entries_.erase(found);
    return scan;
}

void FastClassificationCache::write(const QString& path, const QString& catalog_digest, const QString& source_digest,
                                    const QList<ChapterScan>& chapters, const std::vector<qsizetype>& places) const {
    if (written_layout_ && source_digest == source_digest_ && spans_.size() == static_cast<size_t>(chapters.size())) {
        bool same = true;
        for (size_t i = 0; same && i < places.size(); ++i) same = places[i] == static_cast<qsizetype>(i);
        if (same) return;  // the file holds this text already
    }
    // The old file's size tells the new one's when most entries are copied from it.
    const auto old_size = static_cast<size_t>(bytes_.size());
    StoreJsonWriter out(written_layout_ ? old_size + old_size / 8 : text_bytes_bound(chapters));
    out.begin_object();
    out.key("cache_version");
    out.value(VERSION);
    out.key("catalog_digest");
    out.value(catalog_digest);
    out.key("source_digest");
    out.value(source_digest);
    out.key("chapters");
    out.begin_array();
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const qsizetype place = places[static_cast<size_t>(i)];
        if (written_layout_ && place >= 0) {
            const auto& [start, end] = spans_[static_cast<size_t>(place)];
            out.encoded_value(std::string_view(bytes_.constData() + start, end - start));
        } else {
            chapters.at(i).write_json(out);
        }
    }
    out.end_array();
    out.end_object();
    write_json_text(path, out.take());
}
