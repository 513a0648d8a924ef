#pragma once
// What a reader or writer last saw of a file, so that it can tell later whether another program
// has changed the file since. The stat is checked first: an untouched file costs one stat(2); the
// bytes are read and hashed only when the stat differs.
#include <QByteArrayView>
#include <QString>

#include <optional>

// A file's identity on disk as stat(2) gives it. A replacement (a new inode) and any write (the
// change time, which no program can set back) both change it.
struct FileStamp {
    bool exists = false;
    bool regular = false;  // a regular file (after following symbolic links)
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modified_ns = 0;
    qint64 changed_ns = 0;

    static FileStamp of(const QString& path);
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct FileVersion {
    FileStamp stamp;
    QString sha256;  // of the file's bytes; empty for a missing file or one that is not a regular file

    // A file known to be missing.
    static FileVersion missing() { return {}; }
    // Bytes just read or written, with the stamp taken before the read or after the write.
    static FileVersion of(const FileStamp& stamp, QByteArrayView bytes);
    // The file at `path` as it is now (missing when it is not there; no digest when something
    // other than a regular file stands there). RuntimeError with the cause when it cannot be read.
    static FileVersion on_disk(const QString& path);

    bool exists() const { return stamp.exists; }
    // Whether both hold the same bytes (or are both missing).
    bool same_content(const FileVersion& other) const;
};

// The file at `path` when it no longer holds what `known` describes; nullopt when it does (or when
// both are missing). A file whose stat still equals `known.stamp` is taken as unchanged without
// reading it. RuntimeError with the cause when the file must be read and cannot be.
std::optional<FileVersion> changed_file_version(const FileVersion& known, const QString& path);

// Whether the file at `path` holds exactly `bytes`: for a reader that keeps what it derived from a
// large file's bytes, and so need not hold a second copy of the file to tell that it is unchanged.
// Read piece by piece; false as soon as a piece differs, and whenever the file cannot be read (the
// reader's usual path then reports why).
bool file_holds_bytes(const QString& path, QByteArrayView bytes);
