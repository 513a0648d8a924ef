#include "app/common/zip_archive.h"

#include "app/common/errors.h"

#include <sys/stat.h>
#include <zip.h>

namespace {

constexpr zip_uint64_t READ_CHUNK = 256 * 1024;

QString error_text(zip_error_t* error) { return QString::fromUtf8(zip_error_strerror(error)); }

[[noreturn]] void fail_with(zip_error_t* error) {
    const QString cause = error_text(error);
    zip_error_fini(error);
    throw RuntimeError(cause);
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

void add_member(zip_t* archive, const ZipMemberData& member, int level) {
    // The bytes stay alive in `member` until zip_close has written them.
    zip_source_t* source = zip_source_buffer(archive, member.bytes.constData(), static_cast<zip_uint64_t>(member.bytes.size()), 0);
    if (!source) throw RuntimeError(QString::fromUtf8(zip_strerror(archive)));
    const zip_int64_t index = zip_file_add(archive, member.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw RuntimeError(QString::fromUtf8(zip_strerror(archive)));
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level)) != 0)
        throw RuntimeError(QString::fromUtf8(zip_strerror(archive)));
}

}  // namespace

QByteArray build_zip_archive(const QList<ZipMemberData>& members, int level) {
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
        for (const ZipMemberData& member : members) add_member(archive, member, level);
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

QByteArray ZipReader::read(qint64 index, qint64 max_bytes) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        throw RuntimeError(QString::fromUtf8(zip_strerror(archive_)));
    // An honest declaration above the limit needs no inflating to be refused.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > static_cast<zip_uint64_t>(max_bytes)) throw ZipMemberTooLargeError();

    zip_file_t* member = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (!member) throw RuntimeError(QString::fromUtf8(zip_strerror(archive_)));
    QByteArray data;
    // The declaration only sizes the first allocation; the loop below enforces the limit.
    if (stat.valid & ZIP_STAT_SIZE) data.reserve(static_cast<qsizetype>(stat.size));
    try {
        for (;;) {
            // Never ask for more than one byte past the limit, so the buffer stays bounded.
            const qint64 room = max_bytes - data.size() + 1;
            const zip_uint64_t want = std::min<zip_uint64_t>(READ_CHUNK, static_cast<zip_uint64_t>(room));
            const qsizetype start = data.size();
            const qsizetype needed = start + static_cast<qsizetype>(want);
            // Grow geometrically: a lying declaration must not turn the loop quadratic.
            if (needed > data.capacity()) data.reserve(std::max(needed, data.capacity() * 2));
            data.resize(needed);
            const zip_int64_t n = zip_fread(member, data.data() + start, want);
            if (n < 0) throw RuntimeError(QString::fromUtf8(zip_file_strerror(member)));
            data.resize(start + static_cast<qsizetype>(n));
            if (data.size() > max_bytes) throw ZipMemberTooLargeError();
            if (n == 0) break;
        }
    } catch (...) {
        zip_fclose(member);
        throw;
    }
    zip_fclose(member);
    return data;
}
