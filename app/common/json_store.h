#pragma once
// The one routine through which every store reads and writes its file.
// Writing goes to a temporary file beside the target, which is flushed and synced to disk,
// then renamed over the target in one step, and the folder is synced: a power cut leaves
// either the old or the new file, never a partial one.
#include "app/common/json_text.h"

#include <QByteArray>
#include <QString>
#include <optional>

struct FileVersion;

struct JsonReadOptions {
    qint64 max_bytes = -1;    // refuse larger files before reading them (-1: no limit)
    bool allow_bom = false;   // most stores refuse a UTF-8 byte-order mark
};

struct AtomicWriteOptions {
    // Temporary file name: temp_prefix + random characters + temp_suffix. Empty prefix means
    // "." + target file name + "." (a hidden file beside the target).
    QString temp_prefix;
    QString temp_suffix = QStringLiteral(".tmp");
    bool create_parent = true;  // create the target's folder with its parents when missing
    // Sync the file and its folder to disk. Only a file that can be made again from others (a
    // cache whose reader refuses a damaged file) goes without: after a power cut it may be old,
    // empty or cut short.
    bool durable = true;
};

struct JsonWriteOptions {
    JsonTextOptions text = JsonTextOptions::store();
    bool trailing_newline = true;
    qint64 max_bytes = -1;      // refuse to write a larger encoding (-1: no limit)
    AtomicWriteOptions file;
};

// Reads and parses a store. A missing file gives nullopt. Every failure throws RuntimeError whose
// message is the cause only (callers add their store's prefix), e.g. the parser's message or
// "檔案超過大小限制". A file larger than max_bytes throws StoreTooLargeError. Nesting deeper than
// MAX_JSON_DEPTH fails like a syntax error, so that no hostile file exhausts the stack of a later step.
std::optional<ordered_json> read_json_file(const QString& path, const JsonReadOptions& options = {});

// A store's bytes under the same rules as read_json_file (nullopt for a missing file, the size
// limit), not parsed: for a store that has a faster reader of its own. `read`, when given, receives
// the version of the file that was read (for a caller that watches for other writers).
std::optional<QByteArray> read_store_bytes(const QString& path, const JsonReadOptions& options = {},
                                           FileVersion* read = nullptr);

// Reads raw bytes with an optional size cap (RuntimeError with the OS cause on failure).
QByteArray read_file_bytes(const QString& path, qint64 max_bytes = -1);

// Encodes and writes a store atomically. Throws StoreTooLargeError before writing when the encoding
// is larger than max_bytes, RuntimeError with the OS cause on any I/O failure; the old file is then
// untouched and no temporary file is left behind. `written`, when given, receives the version of the
// file just written.
void write_json_file(const QString& path, const ordered_json& value, const JsonWriteOptions& options = {},
                     FileVersion* written = nullptr);

// Room to reserve for a new encoding of the store at `path`: its current size and an eighth more
// (0 when there is no file yet). One buffer of about the right size is far cheaper than growing one
// by doubling: each step copies the text and touches fresh pages.
size_t store_size_hint(const QString& path);

// write_json_file for text already encoded (by a StoreJsonWriter, say) in the layout `options.text`
// names: the trailing newline, the byte limit and the file are handled alike.
void write_json_text(const QString& path, std::string encoded, const JsonWriteOptions& options = {},
                     FileVersion* written = nullptr);

// Writes bytes atomically (temp file beside the target, flush, fsync, rename, fsync folder).
// A target that exists keeps its permission bits; one that is read-only (no write bit for its owner,
// or not writable by this process) is refused with "檔案為唯讀，無法覆寫：" and its path, untouched.
void write_file_atomically(const QString& path, const QByteArray& bytes, const AtomicWriteOptions& options = {},
                           FileVersion* written = nullptr);

// The first half of write_file_atomically, for a caller that replaces several files only once all
// are written: writes `bytes` to a new temporary file beside `path` (named by `options` as there),
// synced unless `options.durable` is off, and returns its path; `path` itself is not touched, and
// renaming the temporary over it (or removing it) is the caller's. Refused and failing alike, with
// no temporary left.
QString write_file_beside(const QString& path, const QByteArray& bytes, const AtomicWriteOptions& options = {});

// Test seam: when set, the routines above ask it before writing a file's bytes; a non-zero errno
// makes that write fail with it halfway (a full disk, say). Null (the default) writes normally.
using WriteFaultForTesting = int (*)(const QString& target_path);
void set_write_fault_for_testing(WriteFaultForTesting fault);

// The messages with which one store reports its failures.
struct StoreMessages {
    QString too_large;     // the file, or the encoding about to be written, exceeds the byte limit
    QString read_prefix;   // followed by the cause of a failed read
    QString write_prefix;  // followed by the cause of a failed write
};

// read_json_file and write_json_file with a store's own messages: every failure becomes a
// RuntimeError of either `too_large` or the prefix followed by the cause.
std::optional<ordered_json> read_store_json(const QString& path, const JsonReadOptions& options,
                                            const StoreMessages& messages);
// read_store_bytes with a store's own messages, for a store that parses the bytes itself.
std::optional<QByteArray> read_store_bytes(const QString& path, const JsonReadOptions& options,
                                           const StoreMessages& messages);
void write_store_json(const QString& path, const ordered_json& value, const JsonWriteOptions& options,
                      const StoreMessages& messages);
// write_json_text with a store's own messages.
void write_store_text(const QString& path, std::string text, const JsonWriteOptions& options,
                      const StoreMessages& messages);

// Thrown when a size limit is exceeded, so that stores can give their own message.
class StoreTooLargeError : public std::runtime_error {
public:
    StoreTooLargeError(qint64 actual, qint64 limit);
    qint64 actual;
    qint64 limit;
};
