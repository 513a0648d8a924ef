#include "app/common/json_store.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/file_version.h"
#include "app/common/ids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

StoreTooLargeError::StoreTooLargeError(qint64 actual_size, qint64 size_limit)
    : std::runtime_error("size limit exceeded"), actual(actual_size), limit(size_limit) {}

namespace {

std::atomic<WriteFaultForTesting> write_fault{nullptr};

[[noreturn]] void throw_os_error(int error_number, const QString& path) {
    throw RuntimeError(os_error_text(error_number) + QStringLiteral(": ") + path);
}

void write_all(int fd, const char* data, qint64 size, const QString& path) {
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno, path);
        }
        done += n;
    }
}

// The bytes of one file; a fault injected by a test fails the write halfway, as a full disk would.
void write_bytes(int fd, const QByteArray& bytes, const QString& target, const QString& temp_path) {
    if (const WriteFaultForTesting fault = write_fault.load()) {
        if (const int error_number = fault(target)) {
            write_all(fd, bytes.constData(), bytes.size() / 2, temp_path);
            throw_os_error(error_number, temp_path);
        }
    }
    write_all(fd, bytes.constData(), bytes.size(), temp_path);
}

// Stops before anything is written when the target may not be replaced: a file made read-only
// stays as it is, never swapped for a writable copy. Gives the target's permission bits when it
// exists, so that the new file keeps them.
std::optional<mode_t> checked_target_mode(const QString& path) {
    struct stat st;
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (::access(name.constData(), W_OK) != 0) {
        if (errno == EROFS) throw_os_error(EROFS, path);
        throw RuntimeError(QStringLiteral("檔案為唯讀，無法覆寫：") + path);
    }
    // access() grants everything to a privileged user: the owner's write bit is the author's word.
    if ((st.st_mode & S_IWUSR) == 0) throw RuntimeError(QStringLiteral("檔案為唯讀，無法覆寫：") + path);
    return st.st_mode & 0777;
}

}  // namespace

QByteArray read_file_bytes(const QString& path, qint64 max_bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) throw RuntimeError(file_error_text(file, path));
    const qint64 size = file.size();
    if (max_bytes >= 0 && size > max_bytes) throw StoreTooLargeError(size, max_bytes);
    // One buffer of the file's size and a byte more (to notice a file that grew meanwhile), grown
    // only for a file that did. QFile::read(max) and readAll() allocate by powers of two: for a
    // large store that is up to twice the memory, and fresh memory is slow to touch the first time.
    const qint64 limit = max_bytes >= 0 ? max_bytes + 1 : std::numeric_limits<qint64>::max();
    QByteArray bytes(static_cast<qsizetype>(std::min(size + 1, limit)), Qt::Uninitialized);
    qint64 done = 0;
    while (true) {
        if (done == bytes.size()) {
            if (done >= limit) break;
            bytes.resize(static_cast<qsizetype>(std::min(limit, std::max<qint64>(done * 2, 4096))));
        }
        const qint64 n = file.read(bytes.data() + done, bytes.size() - done);
        if (n < 0) throw RuntimeError(file_error_text(file, path));
        if (n == 0) break;
        done += n;
    }
    bytes.truncate(static_cast<qsizetype>(done));
    if (max_bytes >= 0 && done > max_bytes) throw StoreTooLargeError(done, max_bytes);
    return bytes;
}

std::optional<QByteArray> read_store_bytes(const QString& path, const JsonReadOptions& options, FileVersion* read) {
    // Stamped before reading (see FileVersion::on_disk).
    const FileStamp stamp = read ? FileStamp::of(path) : FileStamp();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        if (read) *read = FileVersion::missing();
        return std::nullopt;
    }
    if (options.max_bytes >= 0 && info.isFile() && info.size() > options.max_bytes)
        throw StoreTooLargeError(info.size(), options.max_bytes);
    QByteArray bytes = read_file_bytes(path, options.max_bytes);
    if (read) *read = FileVersion::of(stamp, bytes);
    return bytes;
}

std::optional<ordered_json> read_json_file(const QString& path, const JsonReadOptions& options) {
    const std::optional<QByteArray> bytes = read_store_bytes(path, options);
    if (!bytes) return std::nullopt;
    try {
        return parse_json(*bytes, options.allow_bom);
    } catch (const ValueError& error) {
        throw RuntimeError(error.message());
    }
}

void set_write_fault_for_testing(WriteFaultForTesting fault) { write_fault.store(fault); }

QString write_file_beside(const QString& path, const QByteArray& bytes, const AtomicWriteOptions& options) {
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    const std::optional<mode_t> target_mode = checked_target_mode(target.absoluteFilePath());
    if (options.create_parent && !QDir().mkpath(folder))
        throw RuntimeError(QStringLiteral("無法建立資料夾: ") + folder);
    const QString prefix =
        options.temp_prefix.isEmpty() ? QStringLiteral(".") + target.fileName() + QStringLiteral(".") : options.temp_prefix;

    QString temp_path;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp_path = folder + QLatin1Char('/') + prefix + random_hex(8) + options.temp_suffix;
        fd = ::open(QFile::encodeName(temp_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) throw_os_error(errno, temp_path);
    }
    if (fd < 0) throw_os_error(EEXIST, temp_path);

    try {
        // Before any byte is written, so that a private file is never readable by others meanwhile.
        if (target_mode && ::fchmod(fd, *target_mode) != 0) throw_os_error(errno, temp_path);
        write_bytes(fd, bytes, target.absoluteFilePath(), temp_path);
        if (options.durable && ::fsync(fd) != 0) throw_os_error(errno, temp_path);
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0) throw_os_error(errno, temp_path);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(QFile::encodeName(temp_path).constData());
        throw;
    }
    return temp_path;
}

void write_file_atomically(const QString& path, const QByteArray& bytes, const AtomicWriteOptions& options,
                           FileVersion* written) {
    const QFileInfo target(path);
    const QString temp_path = write_file_beside(path, bytes, options);
    if (::rename(QFile::encodeName(temp_path).constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        const int error_number = errno;
        ::unlink(QFile::encodeName(temp_path).constData());
        throw_os_error(error_number, path);
    }
    if (options.durable) sync_folder(target.absolutePath());
    if (written) *written = FileVersion::of(FileStamp::of(target.absoluteFilePath()), bytes);
}

size_t store_size_hint(const QString& path) {
    const qint64 size = QFileInfo(path).size();
    return size > 0 ? static_cast<size_t>(size + size / 8) : 0;
}

void write_json_file(const QString& path, const ordered_json& value, const JsonWriteOptions& options,
                     FileVersion* written) {
    std::string encoded;
    dump_json_into(encoded, value, options.text);
    write_json_text(path, std::move(encoded), options, written);
}

void write_json_text(const QString& path, std::string encoded, const JsonWriteOptions& options, FileVersion* written) {
    if (options.trailing_newline) encoded.push_back('\n');
    const auto size = static_cast<qint64>(encoded.size());
    if (options.max_bytes >= 0 && size > options.max_bytes) throw StoreTooLargeError(size, options.max_bytes);
    // Written straight from the encoding buffer: a large manuscript is not copied again.
    write_file_atomically(path, QByteArray::fromRawData(encoded.data(), static_cast<qsizetype>(size)), options.file,
                          written);
}

namespace {

// Runs one read or write of a store, turning its failures into the store's own messages.
template <typename Step>
auto with_store_messages(const Step& step, const QString& too_large, const QString& prefix) {
    try {
        return step();
    } catch (const StoreTooLargeError&) {
        throw RuntimeError(too_large);
    } catch (const std::exception& error) {
        throw RuntimeError(prefix + error_message(error));
    }
}

}  // namespace

std::optional<ordered_json> read_store_json(const QString& path, const JsonReadOptions& options,
                                            const StoreMessages& messages) {
    return with_store_messages([&] { return read_json_file(path, options); }, messages.too_large, messages.read_prefix);
}

std::optional<QByteArray> read_store_bytes(const QString& path, const JsonReadOptions& options,
                                           const StoreMessages& messages) {
    return with_store_messages([&] { return read_store_bytes(path, options); }, messages.too_large,
                               messages.read_prefix);
}

void write_store_json(const QString& path, const ordered_json& value, const JsonWriteOptions& options,
                      const StoreMessages& messages) {
    with_store_messages([&] { write_json_file(path, value, options); }, messages.too_large, messages.write_prefix);
}

void write_store_text(const QString& path, std::string text, const JsonWriteOptions& options,
                      const StoreMessages& messages) {
    with_store_messages([&] { write_json_text(path, std::move(text), options); }, messages.too_large,
                        messages.write_prefix);
}
