#include "app/common/zip_archive.h"

#include "app/common/errors.h"

#include <QByteArrayView>
#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <sys/stat.h>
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

// A member already deflated: libzip stores these bytes as they are (no second compression).
struct DeflatedMember {
    QByteArray name;
    QByteArray data;
    qint64 size = 0;
    uLong crc = 0;
    qint64 position = 0;
    zip_error_t error{};  // zeroed, as zip_error_init leaves it
};

zip_int64_t deflated_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* member = static_cast<DeflatedMember*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        member->position = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const auto n = std::min<zip_uint64_t>(length, static_cast<zip_uint64_t>(member->data.size() - member->position));
        std::memcpy(data, member->data.constData() + member->position, n);
        member->position += static_cast<qint64>(n);
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &member->error);
        if (!stat) return -1;
        zip_stat_init(stat);
        stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME |
                      ZIP_STAT_ENCRYPTION_METHOD;
        stat->size = static_cast<zip_uint64_t>(member->size);
        stat->comp_size = static_cast<zip_uint64_t>(member->data.size());
        stat->comp_method = ZIP_CM_DEFLATE;
        stat->crc = static_cast<zip_uint32_t>(member->crc);
        stat->mtime = std::time(nullptr);
        stat->encryption_method = ZIP_EM_NONE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        auto* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &member->error);
        if (!attributes) return -1;
        attributes->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
        attributes->host_system = ZIP_OPSYS_UNIX;
        attributes->external_file_attributes = (S_IFREG | 0644u) << 16;  // a plain file, rw-r--r--
        return sizeof(zip_file_attributes_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&member->error, data, length);
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES) |
               ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_SUPPORTS);
    default:
        zip_error_set(&member->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Deflates every member, the pieces of all members at once on the available cores.
std::vector<DeflatedMember> deflate_members(const QList<ZipMemberData>& members, int level) {
    struct Piece {
        qsizetype member;
        qsizetype start;
        qsizetype length;
        QByteArray output;
        uLong crc = 0;
    };
    std::vector<DeflatedMember> deflated(static_cast<size_t>(members.size()));
    std::vector<Piece> pieces;
    for (qsizetype m = 0; m < members.size(); ++m) {
        const qsizetype size = members[m].bytes.size();
        for (qsizetype start = 0; start < size || (start == 0 && size == 0); start += DEFLATE_PIECE)
            pieces.push_back({m, start, std::min(DEFLATE_PIECE, size - start), {}, 0});
    }
    std::vector<std::exception_ptr> errors(pieces.size());
    QThreadPool pool;
    for (size_t i = 0; i < pieces.size(); ++i) {
        pool.start([&, i] {
            Piece& piece = pieces[i];
            const QByteArray& bytes = members[piece.member].bytes;
            const qsizetype dictionary_start = std::max<qsizetype>(0, piece.start - DEFLATE_WINDOW);
            try {
                piece.output = deflate_piece(QByteArrayView(bytes).sliced(piece.start, piece.length),
                                             QByteArrayView(bytes).sliced(dictionary_start, piece.start - dictionary_start),
                                             piece.start + piece.length == bytes.size(), level);
                piece.crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.constData() + piece.start),
                                  static_cast<uInt>(piece.length));
            } catch (...) {
                errors[i] = std::current_exception();
            }
        });
    }
    pool.waitForDone();
    for (const std::exception_ptr& error : errors) {
        if (error) std::rethrow_exception(error);
    }
    for (const Piece& piece : pieces) {
        DeflatedMember& member = deflated[static_cast<size_t>(piece.member)];
        member.data += piece.output;
        member.crc = piece.start == 0 ? piece.crc : crc32_combine(member.crc, piece.crc, static_cast<z_off_t>(piece.length));
        member.size += piece.length;
    }
    for (qsizetype m = 0; m < members.size(); ++m) deflated[static_cast<size_t>(m)].name = members[m].name.toUtf8();
    return deflated;
}

// The whole content of a buffer source that libzip has finished writing.
QByteArray source_bytes(zip_source_t* source) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(source, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) || zip_source_open(source) != 0)
        throw RuntimeError(error_text(zip_source_error(source)));
    QByteArray bytes(static_cast<qsizetype>(stat.size), Qt::Uninitialized);
    const zip_int64_t n = zip_source_read(source, bytes.data(), stat.size);
    const bool complete = n == static_cast<zip_int64_t>(stat.size);
    const QString cause = complete ? QString() : error_text(zip_source_error(source));
    zip_source_close(source);
    if (!complete) throw RuntimeError(cause);
    return bytes;
}

void add_member(zip_t* archive, DeflatedMember& member) {
    zip_source_t* source = zip_source_function(archive, deflated_source, &member);
    if (!source) throw RuntimeError(QString::fromUtf8(zip_strerror(archive)));
    if (zip_file_add(archive, member.name.constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        throw RuntimeError(QString::fromUtf8(zip_strerror(archive)));
    }
}

}  // namespace

QByteArray build_zip_archive(const QList<ZipMemberData>& members, int level) {
    // Compressed first; the sources below hand libzip these bytes until zip_close has written them.
    std::vector<DeflatedMember> deflated = deflate_members(members, level);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!source) fail_with(&error);
    zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(source);
        fail_with(&error);
    }
    zip_error_fini(&error);
    zip_source_keep(source);  // read the finished archive from it after zip_close
    try {
        for (DeflatedMember& member : deflated) add_member(archive, member);
        if (zip_close(archive) != 0) throw RuntimeError(QString::fromUtf8(zip_strerror(archive)));
    } catch (...) {
        zip_discard(archive);
        zip_source_free(source);
        throw;
    }
    try {
        QByteArray bytes = source_bytes(source);
        zip_source_free(source);
        return bytes;
    } catch (...) {
        zip_source_free(source);
        throw;
    }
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

// Inflates a member chunk by chunk, handing each chunk to `take`, and stops as soon as more than
// max_bytes came out. Returns the byte count (max_bytes + 1 when it stopped early).
template <typename Take>
qint64 inflate_member(zip_t* archive, qint64 index, qint64 max_bytes, Take take) {
    zip_file_t* member = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (!member) throw RuntimeError(QString::fromUtf8(zip_strerror(archive)));
    QByteArray chunk(static_cast<qsizetype>(READ_CHUNK), Qt::Uninitialized);
    qint64 total = 0;
    try {
        for (;;) {
            // Never more than one byte past the limit, whatever the archive declares.
            const auto want = std::min<zip_uint64_t>(READ_CHUNK, static_cast<zip_uint64_t>(max_bytes - total + 1));
            const zip_int64_t n = zip_fread(member, chunk.data(), want);
            if (n < 0) throw RuntimeError(QString::fromUtf8(zip_file_strerror(member)));
            if (n == 0) break;
            total += n;
            if (total > max_bytes) break;
            take(chunk.constData(), n);
        }
    } catch (...) {
        zip_fclose(member);
        throw;
    }
    zip_fclose(member);
    return total;
}

}  // namespace

QByteArray ZipReader::read(qint64 index, qint64 max_bytes) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        throw RuntimeError(QString::fromUtf8(zip_strerror(archive_)));
    QByteArray data;
    // The declaration only sizes the first allocation (never past the limit).
    if (stat.valid & ZIP_STAT_SIZE) data.reserve(static_cast<qsizetype>(std::min<zip_uint64_t>(stat.size, static_cast<zip_uint64_t>(max_bytes))));
    const qint64 total = inflate_member(archive_, index, max_bytes, [&](const char* chunk, qint64 n) {
        // Grow geometrically: a lying declaration must not turn the loop quadratic.
        if (data.size() + n > data.capacity()) data.reserve(std::max<qsizetype>(data.size() + n, data.capacity() * 2));
        data.append(chunk, static_cast<qsizetype>(n));
    });
    if (total > max_bytes) throw ZipMemberTooLargeError();
    return data;
}

qint64 ZipReader::inflated_size(qint64 index, qint64 max_bytes) const {
    return inflate_member(archive_, index, max_bytes, [](const char*, qint64) {});
}
