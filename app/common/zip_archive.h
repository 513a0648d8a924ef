#pragma once
// ZIP archives: built in memory from bytes (the caller writes them to disk, e.g. with
// write_file_atomically), and read over libzip with every member name and declared size treated
// as hostile. Programs that use these link libzip and zlib (PkgConfig::LIBZIP, ZLIB::ZLIB).
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

// GCC 12 at -O3 says the deflate data of `earlier` "may be used uninitialized" where a member is
// moved while `earlier` holds nothing: it inlines the optional's move but loses track of the
// engaged flag that guards the read. Nothing is read then; the pragma keeps the warning off the
// implicit moves of these two types only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// A member's deflate data as it lies in an archive, with what the archive records of it.
struct ZipDeflatedData {
    QByteArray deflated;  // raw deflate data
    quint32 crc = 0;      // CRC-32 of the content
    qint64 size = 0;      // content bytes
};

struct ZipMemberData {
    ZipMemberData(QString member_name, QByteArray content, std::optional<ZipDeflatedData> earlier_data = std::nullopt)
        : name(std::move(member_name)), bytes(std::move(content)), earlier(std::move(earlier_data)) {}

    QString name;      // member path, stored as UTF-8
    QByteArray bytes;  // the member's content, stored as it is
    // Deflate data from an earlier archive thought to hold `bytes`. It is copied as it is, sparing
    // the compression, only when its recorded size and CRC-32 are those of `bytes` and it inflates
    // to exactly `bytes`, ending where the data ends; on any doubt the member is compressed afresh.
    std::optional<ZipDeflatedData> earlier;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// An archive holding the members in this order, each deflated at `level` (0-9) unless its earlier
// deflate data is taken over. Large members are compressed in 1 MiB pieces on all cores (the
// pieces form one ordinary deflate stream). A plain ZIP archive without ZIP64: RuntimeError past
// 4 GiB or 65535 members, or with another cause on failure. `reused`, when given, receives the
// positions of the members that kept their earlier deflate data, in order.
QByteArray build_zip_archive(const QList<ZipMemberData>& members, int level = 6, QList<qsizetype>* reused = nullptr);

// A buffer of `size` bytes, left uninitialised, for large data about to be written into it (an
// archive, a member, a file's content): fresh memory is asked for in huge pages where the system
// offers them, which spares most of the page faults of filling it.
QByteArray uninitialized_buffer(qsizetype size);

// One member as its archive declares it. Nothing here is to be trusted: the name may climb out
// of any folder, and the size may lie about what inflating gives.
struct ZipEntryInfo {
    QString name;             // as stored (UTF-8, or libzip's guess for older encodings)
    qint64 declared_size = 0; // uncompressed size the archive claims
    bool is_symlink = false;  // Unix mode of a symbolic link in its external attributes
    bool is_directory = false;
};

// Reading a member stopped because inflating it gave more bytes than allowed.
class ZipMemberTooLargeError : public std::runtime_error {
public:
    ZipMemberTooLargeError() : std::runtime_error("zip member exceeds its byte limit") {}
};

struct zip;

class ZipReader {
public:
    // Opens an archive held in memory (the bytes are shared, not copied). RuntimeError with the
    // cause when it is no readable ZIP archive. One reader serves one thread; several readers may
    // share the same bytes.
    explicit ZipReader(const QByteArray& archive);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    qint64 member_count() const;
    // Every member in central-directory order (index = position in the list).
    QList<ZipEntryInfo> entries() const;
    // Inflates one member, never holding more than max_bytes of it: more output throws
    // ZipMemberTooLargeError whatever size the archive declares. A damaged member (bad data,
    // checksum mismatch) throws RuntimeError with libzip's cause.
    QByteArray read(qint64 index, qint64 max_bytes) const;
    // How many bytes the member inflates to, counted without keeping them; stops at max_bytes + 1.
    qint64 inflated_size(qint64 index, qint64 max_bytes) const;
    // Inflates one member piece by piece, handing each piece to `take` (it is not kept), and
    // stops as soon as more than max_bytes came out, before handing over those bytes. Returns
    // the byte count (max_bytes + 1 when it stopped early). A damaged member throws RuntimeError.
    qint64 inflate_into(qint64 index, qint64 max_bytes, const std::function<void(QByteArrayView)>& take) const;
    // The member's deflate data as stored, without inflating it, when it is a plain deflated
    // member (no other method, no encryption) of at most max_compressed bytes; else nothing.
    // Nothing here is checked against the content: that is for whoever uses it. A member that
    // cannot be read throws RuntimeError.
    std::optional<ZipDeflatedData> deflated_data(qint64 index, qint64 max_compressed) const;

private:
    QByteArray bytes_;
    struct zip* archive_ = nullptr;
};
