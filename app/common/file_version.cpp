#include "app/common/file_version.h"

#include "app/common/hashing.h"
#include "app/common/json_store.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

FileStamp FileStamp::of(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    FileStamp stamp;
    stamp.exists = true;
    stamp.regular = S_ISREG(st.st_mode);
    stamp.device = static_cast<quint64>(st.st_dev);
    stamp.inode = static_cast<quint64>(st.st_ino);
    stamp.size = static_cast<qint64>(st.st_size);
    stamp.modified_ns = static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.changed_ns = static_cast<qint64>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return stamp;
}

FileVersion FileVersion::of(const FileStamp& stamp, QByteArrayView bytes) {
    Sha256Hasher hash;
    hash.add(bytes);
    return {stamp, hash.hex()};
}

FileVersion FileVersion::on_disk(const QString& path) {
    // Stamped before reading: a write that lands between the two leaves a stamp that no longer
    // matches, so the next comparison reads the file again instead of trusting stale bytes.
    const FileStamp stamp = FileStamp::of(path);
    if (!stamp.exists) return missing();
    if (!stamp.regular) return {stamp, QString()};  // a folder or device in its place: nothing to read
    return of(stamp, read_file_bytes(path));
}

bool FileVersion::same_content(const FileVersion& other) const {
    return exists() == other.exists() && sha256 == other.sha256;
}

std::optional<FileVersion> changed_file_version(const FileVersion& known, const QString& path) {
    const FileStamp now = FileStamp::of(path);
    if (now == known.stamp) return std::nullopt;
    FileVersion current = FileVersion::on_disk(path);
    if (current.same_content(known)) return std::nullopt;
    return current;
}

bool file_holds_bytes(const QString& path, QByteArrayView bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || file.size() != bytes.size()) return false;
    // A piece small enough to stay in the processor's cache while it is compared.
    constexpr qsizetype PIECE_BYTES = 256 * 1024;
    QByteArray piece(std::min<qsizetype>(PIECE_BYTES, bytes.size() + 1), Qt::Uninitialized);
    qsizetype done = 0;
    while (true) {
        const qint64 n = file.read(piece.data(), piece.size());
        if (n < 0) return false;
        if (n == 0) return done == bytes.size();
        // More than `bytes` (a file that grew meanwhile) differs too.
        if (n > bytes.size() - done || std::memcmp(piece.constData(), bytes.data() + done, static_cast<size_t>(n)) != 0)
            return false;
        done += n;
    }
}
