#include "app/common/zip_archive.h"

#include "app/common/errors.h"
#include "app/common/parallel_tasks.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <limits>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/mman.h>
#endif
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace {

constexpr zip_uint64_t READ_CHUNK = 256 * 1024;
// Members are deflated in pieces of this size on all cores, each piece primed with the 32 KiB
// before it, so the pieces join into one deflate stream that compresses as well as a single pass.
constexpr qsizetype DEFLATE_PIECE = 1 << 20;
constexpr qsizetype DEFLATE_WINDOW = 32 * 1024;

QString error_text(zip_error_t* error) { return QString::fromUtf8(zip_error_strerror(error)); }

[[noreturn]] void fail_with(zip_error_t* error) {
    const QString cause = error_text(error);
    zip_error_fini(error);
    throw RuntimeError(cause);
}

// One piece of a member as raw deflate data; every piece but the last ends on a byte boundary
// (sync flush) without the final-block bit, so the pieces can be concatenated.
QByteArray deflate_piece(QByteArrayView input, QByteArrayView dictionary, bool last, int level) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw RuntimeError(QStringLiteral("zlib: deflateInit2 failed"));
    QByteArray output;
    try {
        if (!dictionary.isEmpty() &&
            deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size())) != Z_OK)
            throw RuntimeError(QStringLiteral("zlib: deflateSetDictionary failed"));
        output.resize(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(input.size()))) + 64);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = static_cast<uInt>(input.size());
        for (;;) {
            stream.next_out = reinterpret_cast<Bytef*>(output.data()) + stream.total_out;
            stream.avail_out = static_cast<uInt>(output.size() - static_cast<qsizetype>(stream.total_out));
            const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
            const bool done = last ? result == Z_STREAM_END : (result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0);
            if (done) break;
            if (result != Z_OK && result != Z_BUF_ERROR) throw RuntimeError(QStringLiteral("zlib: deflate failed"));
            output.resize(output.size() * 2);
        }
        output.resize(static_cast<qsizetype>(stream.total_out));
    } catch (...) {
        deflateEnd(&stream);
        throw;
    }
    deflateEnd(&stream);
    return output;
}

// One member's deflate stream, as pieces in order, with what its headers record.
struct DeflatedMember {
    QByteArray name;  // UTF-8
    std::vector<QByteArray> pieces;
    qint64 compressed_size = 0;
    qint64 size = 0;
    uLong crc = 0;
};

uLong crc_of(QByteArrayView bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt: a buffer past 4 GiB goes in parts.
    for (qsizetype at = 0; at < bytes.size(); at += std::numeric_limits<uInt>::max()) {
        const qsizetype length = std::min<qsizetype>(bytes.size() - at, std::numeric_limits<uInt>::max());
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(length));
    }
    return crc;
}

// True when `deflated` is one deflate stream that inflates to exactly `bytes` and ends where the
// data ends. Compared as it inflates, so a wrong stream is given up at its first wrong byte.
bool inflates_to(const QByteArray& deflated, const QByteArray& bytes) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    std::vector<char> chunk(static_cast<size_t>(READ_CHUNK));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.constData()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    qsizetype compared = 0;
    bool same = deflated.size() <= std::numeric_limits<uInt>::max();
    while (same) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        const qsizetype produced = static_cast<qsizetype>(chunk.size() - stream.avail_out);
        same = produced <= bytes.size() - compared &&
               std::memcmp(chunk.data(), bytes.constData() + compared, static_cast<size_t>(produced)) == 0;
        compared += produced;
        if (result == Z_STREAM_END) {
            same = same && compared == bytes.size() && stream.avail_in == 0;
            break;
        }
        // Damaged data, or no progress possible: the data ends too early.
        if (result != Z_OK) same = false;
    }
    inflateEnd(&stream);
    return same;
}

// Deflates every member, the pieces of all members at once on the available cores. A member's
// earlier deflate data is checked meanwhile; a member whose earlier data fails the check is
// compressed in a second round.
std::vector<DeflatedMember> deflate_members(const QList<ZipMemberData>& members, int level, QList<qsizetype>* reused) {
    struct Piece {
        qsizetype member;
        qsizetype start;
        qsizetype length;
        QByteArray output;
        uLong crc = 0;
    };
    std::vector<DeflatedMember> deflated(static_cast<size_t>(members.size()));
    std::vector<char> taken_over(static_cast<size_t>(members.size()), 0);  // written by the tasks: no packed bits
    std::vector<Piece> pieces;
    const auto add_pieces = [&](qsizetype m) {
        const qsizetype size = members[m].bytes.size();
        for (qsizetype start = 0; start < size || (start == 0 && size == 0); start += DEFLATE_PIECE)
            pieces.push_back({m, start, std::min(DEFLATE_PIECE, size - start), {}, 0});
    };
    const auto deflate_task = [&](size_t i) {
        return [&, i] {
            Piece& piece = pieces[i];
            const QByteArray& bytes = members[piece.member].bytes;
            const qsizetype dictionary_start = std::max<qsizetype>(0, piece.start - DEFLATE_WINDOW);
            piece.output = deflate_piece(QByteArrayView(bytes).sliced(piece.start, piece.length),
                                         QByteArrayView(bytes).sliced(dictionary_start, piece.start - dictionary_start),
                                         piece.start + piece.length == bytes.size(), level);
            piece.crc = crc_of(QByteArrayView(bytes).sliced(piece.start, piece.length));
        };
    };

    std::vector<std::function<void()>> tasks;
    for (qsizetype m = 0; m < members.size(); ++m) {
        const std::optional<ZipDeflatedData>& earlier = members[m].earlier;
        if (!earlier || earlier->size != members[m].bytes.size()) {
            add_pieces(m);
            continue;
        }
        tasks.push_back([&, m] {
            const QByteArray& bytes = members[m].bytes;
            const uLong crc = crc_of(bytes);
            if (crc != members[m].earlier->crc || !inflates_to(members[m].earlier->deflated, bytes)) return;
            DeflatedMember& member = deflated[static_cast<size_t>(m)];
            member.crc = crc;
            member.size = bytes.size();
            member.compressed_size = members[m].earlier->deflated.size();
            member.pieces.push_back(members[m].earlier->deflated);
            taken_over[static_cast<size_t>(m)] = 1;
        });
    }
    for (size_t i = 0; i < pieces.size(); ++i) tasks.push_back(deflate_task(i));
    run_parallel(tasks);

    // Earlier data that failed its check: those members are compressed after all.
    const size_t first_late_piece = pieces.size();
    for (qsizetype m = 0; m < members.size(); ++m) {
        if (members[m].earlier && members[m].earlier->size == members[m].bytes.size() && !taken_over[static_cast<size_t>(m)])
            add_pieces(m);
    }
    tasks.clear();
    for (size_t i = first_late_piece; i < pieces.size(); ++i) tasks.push_back(deflate_task(i));
    run_parallel(tasks);

    // Pieces of one member lie together and in order within each round.
    for (Piece& piece : pieces) {
        DeflatedMember& member = deflated[static_cast<size_t>(piece.member)];
        member.crc = piece.start == 0 ? piece.crc : crc32_combine(member.crc, piece.crc, static_cast<z_off_t>(piece.length));
        member.size += piece.length;
        member.compressed_size += piece.output.size();
        member.pieces.push_back(std::move(piece.output));
    }
    for (qsizetype m = 0; m < members.size(); ++m) deflated[static_cast<size_t>(m)].name = members[m].name.toUtf8();
    if (reused) {
        reused->clear();
        for (qsizetype m = 0; m < members.size(); ++m)
            if (taken_over[static_cast<size_t>(m)]) reused->append(m);
    }
    return deflated;
}

// ---- the ZIP container (APPNOTE 6.3: local headers, central directory, end record; no ZIP64) ----

constexpr quint32 LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr quint32 CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr quint32 END_RECORD_SIGNATURE = 0x06054b50;
constexpr qsizetype LOCAL_HEADER_SIZE = 30;
constexpr qsizetype CENTRAL_HEADER_SIZE = 46;
constexpr qsizetype END_RECORD_SIZE = 22;
constexpr quint16 VERSION_NEEDED = 20;                  // deflate
constexpr quint16 VERSION_MADE_BY = (3 << 8) | 20;      // Unix host, so the external attributes carry a mode
constexpr quint16 FLAG_UTF8_NAME = 1 << 11;
constexpr quint16 METHOD_DEFLATE = 8;
constexpr quint32 PLAIN_FILE_ATTRIBUTES = (S_IFREG | 0644u) << 16;  // rw-r--r--
constexpr qint64 ZIP32_LIMIT = 0xFFFFFFFFLL;
constexpr qsizetype ZIP32_MEMBER_LIMIT = 0xFFFF;

// Writes little-endian fields into a buffer sized in advance.
class FieldWriter {
public:
    explicit FieldWriter(char* out) : out_(out) {}
    void u16(quint16 value) { bytes(&value, 2); }
    void u32(quint32 value) { bytes(&value, 4); }
    void raw(const char* data, qsizetype size) {
        if (size > 0) std::memcpy(out_, data, static_cast<size_t>(size));
        out_ += size;
    }
    char* position() const { return out_; }

private:
    void bytes(const void* value, int size) {
        static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "ZIP fields are written as they lie in memory");
        raw(static_cast<const char*>(value), size);
    }
    char* out_;
};

struct DosTime {
    quint16 time = 0;
    quint16 date = 0;
};

// The local time now in MS-DOS form (two-second steps, years from 1980).
DosTime dos_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    DosTime dos;
    if (local.tm_year < 80) return {0, (1 << 5) | 1};  // 1980-01-01 00:00
    dos.time = static_cast<quint16>((local.tm_hour << 11) | (local.tm_min << 5) | (std::min(local.tm_sec, 59) / 2));
    dos.date = static_cast<quint16>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    return dos;
}

bool is_ascii(const QByteArray& text) {
    return std::all_of(text.cbegin(), text.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// General-purpose flag bits 1-2 name the deflate effort (as zlib's own minizip sets them).
quint16 level_flags(int level) {
    if (level == 1) return 6;  // super fast
    if (level == 2) return 4;  // fast
    if (level >= 8) return 2;  // maximum
    return 0;                  // normal
}

// The fields a local header and a central-directory header share, from "version needed" on.
void write_common_fields(FieldWriter& out, const DeflatedMember& member, quint16 flags, DosTime when) {
    out.u16(VERSION_NEEDED);
    out.u16(flags | (is_ascii(member.name) ? 0 : FLAG_UTF8_NAME));
    out.u16(METHOD_DEFLATE);
    out.u16(when.time);
    out.u16(when.date);
    out.u32(static_cast<quint32>(member.crc));
    out.u32(static_cast<quint32>(member.compressed_size));
    out.u32(static_cast<quint32>(member.size));
    out.u16(static_cast<quint16>(member.name.size()));
    out.u16(0);  // no extra field
}

// The archive in one buffer of its exact size: each deflate stream is copied once, straight from
// its pieces.
QByteArray assemble_archive(const std::vector<DeflatedMember>& members, int level) {
    if (static_cast<qsizetype>(members.size()) > ZIP32_MEMBER_LIMIT)
        throw RuntimeError(QStringLiteral("ZIP archive holds more than 65535 members"));
    qint64 central_start = 0;
    qint64 central_size = 0;
    std::vector<qint64> offsets;
    for (const DeflatedMember& member : members) {
        if (member.name.size() > 0xFFFF) throw RuntimeError(QStringLiteral("ZIP member name too long"));
        if (member.size >= ZIP32_LIMIT || member.compressed_size >= ZIP32_LIMIT)
            throw RuntimeError(QStringLiteral("ZIP member larger than 4 GiB"));
        offsets.push_back(central_start);
        central_start += LOCAL_HEADER_SIZE + member.name.size() + member.compressed_size;
        central_size += CENTRAL_HEADER_SIZE + member.name.size();
    }
    if (central_start + central_size >= ZIP32_LIMIT) throw RuntimeError(QStringLiteral("ZIP archive larger than 4 GiB"));

    QByteArray archive = uninitialized_buffer(static_cast<qsizetype>(central_start + central_size + END_RECORD_SIZE));
    FieldWriter out(archive.data());
    const DosTime when = dos_time_now();
    const quint16 flags = level_flags(level);
    for (const DeflatedMember& member : members) {
        out.u32(LOCAL_HEADER_SIGNATURE);
        write_common_fields(out, member, flags, when);
        out.raw(member.name.constData(), member.name.size());
        for (const QByteArray& piece : member.pieces) out.raw(piece.constData(), piece.size());
    }
    for (size_t i = 0; i < members.size(); ++i) {
        const DeflatedMember& member = members[i];
        out.u32(CENTRAL_HEADER_SIGNATURE);
        out.u16(VERSION_MADE_BY);
        write_common_fields(out, member, flags, when);
        out.u16(0);  // no comment
        out.u16(0);  // disk number
        out.u16(0);  // internal attributes
        out.u32(PLAIN_FILE_ATTRIBUTES);
        out.u32(static_cast<quint32>(offsets[i]));
        out.raw(member.name.constData(), member.name.size());
    }
    out.u32(END_RECORD_SIGNATURE);
    out.u16(0);  // this disk
    out.u16(0);  // disk of the central directory
    out.u16(static_cast<quint16>(members.size()));
    out.u16(static_cast<quint16>(members.size()));
    out.u32(static_cast<quint32>(central_size));
    out.u32(static_cast<quint32>(central_start));
    out.u16(0);  // no comment
    Q_ASSERT(out.position() == archive.data() + archive.size());
    return archive;
}

}  // namespace

QByteArray uninitialized_buffer(qsizetype size) {
    QByteArray buffer(size, Qt::Uninitialized);
#ifdef __linux__
    // Filling fresh memory page by page costs a fault every 4 KiB; huge pages cut that 512-fold
    // where the system offers them on request (a refusal only costs speed).
    constexpr quintptr HUGE_PAGE = quintptr(2) << 20;
    const auto start = (reinterpret_cast<quintptr>(buffer.data()) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto end = (reinterpret_cast<quintptr>(buffer.data()) + static_cast<quintptr>(size)) & ~(HUGE_PAGE - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
    return buffer;
}

QByteArray build_zip_archive(const QList<ZipMemberData>& members, int level, QList<qsizetype>* reused) {
    return assemble_archive(deflate_members(members, level, reused), level);
}

ZipReader::ZipReader(const QByteArray& archive) : bytes_(archive) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes_.constData(), static_cast<zip_uint64_t>(bytes_.size()), 0, &error);
    if (!source) fail_with(&error);
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive_) {
        zip_source_free(source);
        fail_with(&error);
    }
    zip_error_fini(&error);
}

ZipReader::~ZipReader() { zip_discard(archive_); }

qint64 ZipReader::member_count() const { return zip_get_num_entries(archive_, 0); }

QList<ZipEntryInfo> ZipReader::entries() const {
    QList<ZipEntryInfo> result;
    const qint64 count = member_count();
    result.reserve(count);
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_, index, 0, &stat) != 0) throw RuntimeError(QString::fromUtf8(zip_strerror(archive_)));
        ZipEntryInfo entry;
        if (stat.valid & ZIP_STAT_NAME) entry.name = QString::fromUtf8(stat.name);
        if (stat.valid & ZIP_STAT_SIZE) entry.declared_size = static_cast<qint64>(stat.size);
        entry.is_directory = entry.name.endsWith(QLatin1Char('/'));
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
            const zip_uint32_t mode = attributes >> 16;
            entry.is_symlink = (mode & S_IFMT) == S_IFLNK;
            entry.is_directory = entry.is_directory || (mode & S_IFMT) == S_IFDIR;
        }
        result.append(entry);
    }
    return result;
}

namespace {

// A member's content as it inflates. Deflated members are inflated here with zlib from their
// stored bytes, straight into the caller's memory, and checked against their CRC-32 (libzip's own
// path copies every byte once more); other methods and encrypted members go through libzip.
class MemberStream {
public:
    MemberStream(zip_t* archive, qint64 index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
            throw RuntimeError(QString::fromUtf8(zip_strerror(archive)));
        const bool plain = !(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) || stat.encryption_method == ZIP_EM_NONE;
        raw_ = plain && (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method == ZIP_CM_DEFLATE && (stat.valid & ZIP_STAT_CRC);
        expected_crc_ = stat.crc;
        file_ = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), raw_ ? ZIP_FL_COMPRESSED : 0);
        if (!file_) throw RuntimeError(QString::fromUtf8(zip_strerror(archive)));
        if (raw_ && inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
            zip_fclose(file_);
            throw RuntimeError(QStringLiteral("Zlib error: inflateInit2 failed"));
        }
    }
    ~MemberStream() {
        if (raw_) inflateEnd(&stream_);
        zip_fclose(file_);
    }
    MemberStream(const MemberStream&) = delete;
    MemberStream& operator=(const MemberStream&) = delete;

    // Up to `size` bytes of the content into `out`; 0 at its end. RuntimeError when it is damaged.
    qint64 read(char* out, qint64 size) {
        if (!raw_) {
            const zip_int64_t n = zip_fread(file_, out, static_cast<zip_uint64_t>(size));
            if (n < 0) throw RuntimeError(QString::fromUtf8(zip_file_strerror(file_)));
            return n;
        }
        if (finished_ || size == 0) return 0;
        stream_.next_out = reinterpret_cast<Bytef*>(out);
        stream_.avail_out = static_cast<uInt>(std::min<qint64>(size, std::numeric_limits<uInt>::max()));
        const uInt room = stream_.avail_out;
        while (stream_.avail_out > 0) {
            if (stream_.avail_in == 0 && !input_done_) {
                if (input_.isEmpty()) input_.resize(static_cast<qsizetype>(READ_CHUNK));
                const zip_int64_t n = zip_fread(file_, input_.data(), static_cast<zip_uint64_t>(input_.size()));
                if (n < 0) throw RuntimeError(QString::fromUtf8(zip_file_strerror(file_)));
                input_done_ = n == 0;  // zlib may still hold bits of the last input
                stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
                stream_.avail_in = static_cast<uInt>(n);
            }
            const int result = inflate(&stream_, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                finished_ = true;
                break;
            }
            // No progress although there was room for output: the input is used up (or damaged).
            if (result == Z_BUF_ERROR && (input_done_ || stream_.avail_in > 0))
                throw RuntimeError(QStringLiteral("Zlib error: the compressed data ends too early"));
            if (result != Z_OK && result != Z_BUF_ERROR)
                throw RuntimeError(QStringLiteral("Zlib error: ") + QString::fromUtf8(stream_.msg ? stream_.msg : zError(result)));
        }
        const uInt produced = room - stream_.avail_out;
        crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(out), produced);
        if (finished_ && crc_ != expected_crc_) throw RuntimeError(QStringLiteral("CRC error"));
        return produced;
    }

private:
    zip_file_t* file_ = nullptr;
    bool raw_ = false;
    z_stream stream_{};
    QByteArray input_;
    uLong crc_ = crc32(0L, Z_NULL, 0);
    zip_uint32_t expected_crc_ = 0;
    bool input_done_ = false;
    bool finished_ = false;
};

// Inflates a member chunk by chunk, handing each chunk to `take`, and stops as soon as more than
// max_bytes came out. Returns the byte count (max_bytes + 1 when it stopped early).
template <typename Take>
qint64 inflate_member(zip_t* archive, qint64 index, qint64 max_bytes, Take take) {
    MemberStream member(archive, index);
    QByteArray chunk(static_cast<qsizetype>(READ_CHUNK), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // Never more than one byte past the limit, whatever the archive declares.
        const qint64 want = std::min<qint64>(static_cast<qint64>(READ_CHUNK), max_bytes - total + 1);
        const qint64 n = member.read(chunk.data(), want);
        if (n == 0) break;
        total += n;
        if (total > max_bytes) break;
        take(chunk.constData(), n);
    }
    return total;
}

}  // namespace

QByteArray ZipReader::read(qint64 index, qint64 max_bytes) const {
    MemberStream member(archive_, index);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        throw RuntimeError(QString::fromUtf8(zip_strerror(archive_)));
    // The declaration only sizes the first allocation (never past the limit); the member inflates
    // straight into it.
    const qint64 declared = (stat.valid & ZIP_STAT_SIZE) ? static_cast<qint64>(std::min<zip_uint64_t>(stat.size, static_cast<zip_uint64_t>(max_bytes))) : 0;
    QByteArray data = uninitialized_buffer(static_cast<qsizetype>(declared));
    qint64 total = 0;
    for (;;) {
        if (total == data.size()) {
            // Full: one more byte tells whether the member goes on, whatever it declared.
            char next = 0;
            if (member.read(&next, 1) == 0) break;
            if (total >= max_bytes) throw ZipMemberTooLargeError();
            // Grow geometrically: a lying declaration must not turn the loop quadratic.
            QByteArray larger = uninitialized_buffer(static_cast<qsizetype>(
                std::min<qint64>(max_bytes, std::max<qint64>(total * 2, total + static_cast<qint64>(READ_CHUNK)))));
            std::memcpy(larger.data(), data.constData(), static_cast<size_t>(total));
            larger[static_cast<qsizetype>(total++)] = next;
            data = std::move(larger);
            continue;
        }
        const qint64 n = member.read(data.data() + total, data.size() - total);
        if (n == 0) break;
        total += n;
    }
    data.truncate(static_cast<qsizetype>(total));
    return data;
}

qint64 ZipReader::inflated_size(qint64 index, qint64 max_bytes) const {
    return inflate_member(archive_, index, max_bytes, [](const char*, qint64) {});
}

qint64 ZipReader::inflate_into(qint64 index, qint64 max_bytes, const std::function<void(QByteArrayView)>& take) const {
    return inflate_member(archive_, index, max_bytes,
                          [&](const char* chunk, qint64 n) { take(QByteArrayView(chunk, static_cast<qsizetype>(n))); });
}

std::optional<ZipDeflatedData> ZipReader::deflated_data(qint64 index, qint64 max_compressed) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        throw RuntimeError(QString::fromUtf8(zip_strerror(archive_)));
    const zip_uint64_t needed = ZIP_STAT_COMP_METHOD | ZIP_STAT_COMP_SIZE | ZIP_STAT_SIZE | ZIP_STAT_CRC;
    if ((stat.valid & needed) != needed || stat.comp_method != ZIP_CM_DEFLATE) return std::nullopt;
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) return std::nullopt;
    if (stat.comp_size > static_cast<zip_uint64_t>(max_compressed) || stat.size > static_cast<zip_uint64_t>(ZIP32_LIMIT))
        return std::nullopt;
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED);
    if (!file) throw RuntimeError(QString::fromUtf8(zip_strerror(archive_)));
    ZipDeflatedData data;
    data.deflated = uninitialized_buffer(static_cast<qsizetype>(stat.comp_size));
    qint64 total = 0;
    while (total < data.deflated.size()) {
        const zip_int64_t n = zip_fread(file, data.deflated.data() + total, static_cast<zip_uint64_t>(data.deflated.size() - total));
        if (n < 0) {
            const QString cause = QString::fromUtf8(zip_file_strerror(file));
            zip_fclose(file);
            throw RuntimeError(cause);
        }
        if (n == 0) break;
        total += n;
    }
    zip_fclose(file);
    if (total != data.deflated.size()) return std::nullopt;
    data.crc = stat.crc;
    data.size = static_cast<qint64>(stat.size);
    return data;
}
