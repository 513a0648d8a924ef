#include "app/manuscript_analysis/fast_classification_cache.h"

#include "app/chapters/chapter.h"
#include "app/common/errors.h"
#include "app/common/hashing.h"
#include "app/common/json_store.h"
#include "app/manuscript_analysis/recognition_terms.h"

#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr char MAGIC[] = "SNSTAGE1";
constexpr qsizetype MAGIC_BYTES = sizeof(MAGIC) - 1;
constexpr qsizetype DIGEST_BYTES = 64;  // the hex SHA-256 that ends the file

// How a text of a record's table is given.
enum class TextKind : quint8 {
    Literal = 0,
    ContentPiece = 1,     // a piece of the chapter's text with its white space removed
    SummaryPiece = 2,     // a piece of the chapter's summary
    LiteralAndPiece = 3,  // a literal followed by a piece of the chapter's text (an event line)
};

// A field's text is its place in the record's table, counted from 1; 0 is the chapter's title. A
// unit id folds the title's letter case, so a record is read for a chapter whose title differs from
// the one it was made with in letter case alone, and its fields then hold the title as it is now.
constexpr quint64 TITLE_PLACE = 0;
// Shorter texts are written as they are: looking them up costs more than their few bytes.
constexpr qsizetype MIN_PIECE_UNITS = 8;
// What precedes the quoted original text at the end of an event line.
const QString QUOTE_MARK = QStringLiteral("｜原文=");

struct Damaged {};

class ByteWriter {
public:
    explicit ByteWriter(QByteArray& out) : out_(out) {}

    void number(quint64 value) {
        while (value >= 0x80) {
            out_.append(char(value | 0x80));
            value >>= 7;
        }
        out_.append(char(value));
    }
    void units(QStringView text) {
        number(quint64(text.size()));
        // An empty view may have no storage at all (a null pointer); its length says it all.
        if (text.isEmpty()) return;
        const qsizetype at = out_.size();
        out_.resize(at + 2 * text.size());
        qToLittleEndian<char16_t>(text.utf16(), text.size(), out_.data() + at);
    }
    void bytes(QByteArrayView bytes) {
        number(quint64(bytes.size()));
        out_.append(bytes);
    }

private:
    QByteArray& out_;
};

// Reads what ByteWriter wrote; anything out of bounds or out of range is Damaged.
class ByteReader {
public:
    explicit ByteReader(QByteArrayView bytes) : p_(bytes.data()), begin_(p_), end_(p_ + bytes.size()) {}

    qsizetype offset() const { return p_ - begin_; }
    bool at_end() const { return p_ == end_; }
    qsizetype left() const { return end_ - p_; }

    quint64 number() {
        quint64 value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p_ == end_) throw Damaged{};
            const auto byte = static_cast<quint8>(*p_++);
            value |= quint64(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        throw Damaged{};
    }
    // A number of at most `limit`.
    qsizetype at_most(quint64 limit) {
        const quint64 value = number();
        if (value > limit) throw Damaged{};
        return qsizetype(value);
    }
    // The number of the list's items that follow, each taking at least one byte. What is left is
    // measured after the number itself is read: measured before, a length could claim the bytes
    // that spell it and the reader would run past the end.
    qsizetype count() {
        const quint64 value = number();
        if (value > quint64(left())) throw Damaged{};
        return qsizetype(value);
    }
    QString units() {
        const quint64 value = number();
        if (value > quint64(left()) / 2) throw Damaged{};
        const auto size = qsizetype(value);
        QString text(size, Qt::Uninitialized);
        if (size > 0) qFromLittleEndian<char16_t>(p_, size, text.data());
        p_ += 2 * size;
        return text;
    }
    QByteArrayView bytes() {
        const qsizetype size = count();
        const QByteArrayView view(p_, size);
        p_ += size;
        return view;
    }
    void expect(QByteArrayView bytes) {
        if (left() < bytes.size() || std::memcmp(p_, bytes.data(), size_t(bytes.size())) != 0) throw Damaged{};
        p_ += bytes.size();
    }

private:
    const char* p_;
    const char* begin_;
    const char* end_;
};

// One record being written: each distinct text of the scan goes into the table once, where the
// chapter allows as a piece of it, and the fields name texts by their place in the table.
class RecordWriter {
public:
    explicit RecordWriter(const Chapter& chapter) : chapter_(chapter), table_out_(table_), fields_out_(fields_) {}

    void number(quint64 value) { fields_out_.number(value); }
    void text(const QString& text) {
        const auto found = places_.constFind(text);
        if (found != places_.constEnd()) {
            fields_out_.number(*found);
            return;
        }
        const auto place = quint64(places_.size()) + 1;
        places_.insert(text, place);
        define(text);
        fields_out_.number(place);
    }
    // A field that holds the chapter's title: the title the chapter has when the record is read.
    void title(const QString& text) {
        if (text == chapter_.title)
            fields_out_.number(TITLE_PLACE);
        else
            this->text(text);
    }
    template <typename Texts>
    void texts(const Texts& texts) {
        fields_out_.number(quint64(texts.size()));
        for (const QString& item : texts) text(item);
    }

    QByteArray take(int characters) {
        QByteArray record;
        ByteWriter out(record);
        out.number(quint64(characters));
        out.number(quint64(places_.size()));
        record.append(table_);
        record.append(fields_);
        return record;
    }

private:
    const QString& solid() {
        if (!solid_) solid_ = recognition_terms::without_white_space(chapter_.content);
        return *solid_;
    }
    void piece(TextKind kind, qsizetype start, qsizetype length) {
        table_.append(char(kind));
        table_out_.number(quint64(start));
        table_out_.number(quint64(length));
    }
    void define(const QString& text) {
        if (text.size() >= MIN_PIECE_UNITS) {
            if (const qsizetype at = solid().indexOf(text); at >= 0) return piece(TextKind::ContentPiece, at, text.size());
            if (const qsizetype at = chapter_.summary.indexOf(text); at >= 0)
                return piece(TextKind::SummaryPiece, at, text.size());
            const qsizetype mark = text.lastIndexOf(QUOTE_MARK);
            const qsizetype tail = mark < 0 ? -1 : mark + QUOTE_MARK.size();
            if (tail >= 0 && text.size() - tail >= MIN_PIECE_UNITS) {
                const QStringView quoted = QStringView(text).mid(tail);
                if (const qsizetype at = solid().indexOf(quoted); at >= 0) {
                    table_.append(char(TextKind::LiteralAndPiece));
                    table_out_.units(QStringView(text).left(tail));
                    table_out_.number(quint64(at));
                    table_out_.number(quint64(quoted.size()));
                    return;
                }
            }
        }
        table_.append(char(TextKind::Literal));
        table_out_.units(text);
    }

    const Chapter& chapter_;
    std::optional<QString> solid_;
    QHash<QString, quint64> places_;
    QByteArray table_;
    QByteArray fields_;
    ByteWriter table_out_;
    ByteWriter fields_out_;
};

// One record being read back against its chapter.
class RecordReader {
public:
    RecordReader(QByteArrayView record, const Chapter& chapter) : in_(record), chapter_(chapter) {}

    int characters() { return int(in_.at_most(INT_MAX)); }
    void table() {
        const qsizetype count = in_.count();
        texts_.reserve(count);
        for (qsizetype i = 0; i < count; ++i) texts_.append(define());
    }
    int number() { return int(in_.at_most(INT_MAX)); }
    const QString& text() {
        const quint64 place = in_.number();
        if (place == TITLE_PLACE) return chapter_.title;
        if (place > quint64(texts_.size())) throw Damaged{};
        return texts_.at(qsizetype(place) - 1);
    }
    // A list of the record into `items`, each item read by `item`.
    template <typename Items, typename Item>
    void list(Items& items, Item&& item) {
        const qsizetype count = in_.count();
        items.reserve(count);
        for (qsizetype i = 0; i < count; ++i) items.append(item());
    }
    QStringList texts() {
        QStringList items;
        list(items, [this] { return text(); });
        return items;
    }
    bool at_end() const { return in_.at_end(); }

private:
    const QString& solid() {
        if (!solid_) solid_ = recognition_terms::without_white_space(chapter_.content);
        return *solid_;
    }
    QString piece(const QString& whole) {
        const quint64 start = in_.number();
        const quint64 length = in_.number();
        if (start > quint64(whole.size()) || length > quint64(whole.size()) - start) throw Damaged{};
        return whole.mid(qsizetype(start), qsizetype(length));
    }
    QString define() {
        const quint64 kind = in_.number();
        switch (kind) {
        case quint64(TextKind::Literal):
            return in_.units();
        case quint64(TextKind::ContentPiece):
            return piece(solid());
        case quint64(TextKind::SummaryPiece):
            return piece(chapter_.summary);
        case quint64(TextKind::LiteralAndPiece): {
            const QString literal = in_.units();
            return literal + piece(solid());
        }
        default:
            throw Damaged{};
        }
    }

    ByteReader in_;
    const Chapter& chapter_;
    std::optional<QString> solid_;
    QStringList texts_;
};

QByteArray file_digest(QByteArrayView bytes) {
    Sha256Hasher hasher;
    hasher.add(bytes);
    return hasher.hex().toLatin1();
}

}  // namespace

QByteArray FastClassificationCache::encode(const ChapterScan& scan, const Chapter& chapter) {
    RecordWriter out(chapter);
    out.title(scan.chapter_title);
    out.text(scan.summary);
    out.texts(scan.key_sentences);
    out.texts(scan.event_evidence);
    out.number(quint64(scan.candidates.size()));
    for (const ClassificationCandidate& candidate : scan.candidates) {
        out.text(candidate.category);
        out.text(candidate.name);
        out.text(candidate.confidence);
        out.text(candidate.status);
        out.number(quint64(candidate.occurrences));
        out.number(quint64(candidate.evidences.size()));
        for (const ClassificationEvidence& evidence : candidate.evidences) {
            out.title(evidence.chapter_title);
            out.text(evidence.excerpt);
            out.text(evidence.reason);
        }
    }
    return out.take(scan.characters);
}

std::optional<ChapterScan> FastClassificationCache::decode(QByteArrayView record, const QString& unit_id,
                                                           const QString& digest, const Chapter& chapter) {
    try {
        RecordReader in(record, chapter);
        ChapterScan scan;
        scan.unit_id = unit_id;
        scan.digest = digest;
        scan.characters = in.characters();
        in.table();
        scan.chapter_title = in.text();
        scan.summary = in.text();
        scan.key_sentences = in.texts();
        scan.event_evidence = in.texts();
        in.list(scan.candidates, [&] {
            ClassificationCandidate candidate;
            candidate.category = in.text();
            candidate.name = in.text();
            candidate.confidence = in.text();
            candidate.status = in.text();
            candidate.occurrences = in.number();
            in.list(candidate.evidences, [&] {
                ClassificationEvidence evidence;
                evidence.chapter_title = in.text();
                evidence.excerpt = in.text();
                evidence.reason = in.text();
                return evidence;
            });
            return candidate;
        });
        if (!in.at_end()) return std::nullopt;
        return scan;
    } catch (const Damaged&) {
        return std::nullopt;
    }
}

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
    if (!cache.read_entries(catalog_digest)) {
        cache.entries_.clear();
        cache.records_.clear();
    }
    return cache;
}

bool FastClassificationCache::read_entries(const QString& catalog_digest) {
    if (bytes_.size() < MAGIC_BYTES + DIGEST_BYTES) return false;
    const QByteArrayView body = QByteArrayView(bytes_).chopped(DIGEST_BYTES);
    if (file_digest(body) != QByteArrayView(bytes_).last(DIGEST_BYTES)) return false;
    try {
        ByteReader in(body);
        in.expect(QByteArrayView(MAGIC, MAGIC_BYTES));
        if (in.number() != quint64(VERSION)) return false;
        // A file of another catalog reads as empty: every chapter is analysed again.
        if (in.units() != catalog_digest) return false;
        in.units();  // the source digest, which a scan computes afresh
        const qsizetype count = in.count();
        for (qsizetype place = 0; place < count; ++place) {
            const QString unit = in.units();
            Entry entry{place, in.units(), {}};
            const QByteArrayView record = in.bytes();
            entry.record = {record.data() - bytes_.constData(), record.size()};
            records_.push_back(entry.record);
            entries_.insert(unit, std::move(entry));
        }
        return in.at_end();
    } catch (const Damaged&) {
        return false;
    }
}

std::optional<ChapterScan> FastClassificationCache::take(const QString& unit_id, const QString& digest,
                                                         const Chapter& chapter, qsizetype& place) {
    place = -1;
    const auto found = entries_.find(unit_id);
    if (found == entries_.end() || found->digest != digest) return std::nullopt;
    const auto [start, length] = found->record;
    std::optional<ChapterScan> scan = decode(QByteArrayView(bytes_).sliced(start, length), unit_id, digest, chapter);
    if (scan) place = found->place;
    entries_.erase(found);
    return scan;
}

void FastClassificationCache::write(const QString& path, const QString& catalog_digest, const QString& source_digest,
                                    const QList<Chapter>& chapters, const QList<ChapterScan>& scans,
                                    const std::vector<qsizetype>& places) const {
    QByteArray bytes;
    // Room for the old file and an eighth more, or for a first file of a few kilobytes a chapter.
    constexpr qsizetype RECORD_BYTES = 8192;
    bytes.reserve(std::max(bytes_.size() + bytes_.size() / 8, scans.size() * RECORD_BYTES) + 1024);
    ByteWriter out(bytes);
    bytes.append(MAGIC, MAGIC_BYTES);
    out.number(VERSION);
    out.units(catalog_digest);
    out.units(source_digest);
    out.number(quint64(scans.size()));
    for (qsizetype i = 0; i < scans.size(); ++i) {
        const ChapterScan& scan = scans.at(i);
        out.units(scan.unit_id);
        out.units(scan.digest);
        const qsizetype place = places.at(size_t(i));
        if (place >= 0) {
            const auto [start, length] = records_.at(size_t(place));
            out.bytes(QByteArrayView(bytes_).sliced(start, length));
        } else {
            out.bytes(encode(scan, chapters.at(i)));
        }
    }
    bytes.append(file_digest(bytes));
    if (bytes == bytes_) return;  // the file holds these bytes already
    try {
        write_file_atomically(path, bytes);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("無法儲存快速掃描快取：") + error_message(error));
    }
}
