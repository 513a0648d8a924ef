/*
 * Exercises the JSON store functions against a real temporary folder. write_json_file writes
 * through a temporary file beside the target and renames it into place. read_json_file,
 * read_file_bytes, read_store_bytes and read_store_json read it back under size, depth and
 * encoding checks. Faults are injected with a file size limit, a simulated write error, a folder
 * where a file is expected, and read-only modes. Each case then checks the old bytes, permission
 * bits and folder listing. CreatedFiles uses inotify to catch temporaries that vanish before a
 * listing could see them.
 */
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/file_version.h"
#include "app/common/json_store.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <thread>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// OLD and NEW differ in size and content, so a test can tell whether a failed write left the old
// file untouched.
const ordered_json OLD = ordered_json::parse(R"({"版本": 1, "標題": "舊"})");
const ordered_json NEW = ordered_json::parse(R"({"版本": 2, "標題": "新的內容", "章節": [1, 2, 3]})");

// Hidden and system entries are included and sorted by name, so a leftover dot-prefixed temporary
// shows up when listings are compared.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}


// Names of the files created in a folder while it is watched.
class CreatedFiles {
public:
    // The watch must exist before the write starts; IN_CREATE then reports a temporary even if it
    // was renamed away before names() is called.
    explicit CreatedFiles(const QString& folder) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_CREATE), 0);
    }
    ~CreatedFiles() { ::close(fd_); }
    // Drains every queued event; the descriptor is non-blocking, so read returns a non-positive
    // value once the queue is empty and the loop ends.
    QStringList names() {
        QStringList out;
        alignas(inotify_event) char buffer[8192];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            // Events have variable length: each header is followed by len bytes of name, so p
            // advances by both to reach the next event.
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                // Events about the watched folder itself have len 0 and carry no name, so they are
                // skipped.
                if (event->len > 0) out << QFile::decodeName(event->name);
                p += sizeof(inotify_event) + event->len;
            }
        }
        return out;
    }

private:
    int fd_ = -1;
};

TEST(JsonStore, WriteThenReadBack) {
    TempFolder folder;
    const QString path = folder.file("sub/dir/store.json");  // missing folders are created
    write_json_file(path, NEW);

    const QByteArray bytes = testenv::read_file(path);
    // The file must be the store text layout plus one newline; comparing bytes pins the exact
    // format, not just equal JSON.
    EXPECT_EQ(bytes, dump_json_bytes(NEW, JsonTextOptions::store()) + "\n");
    EXPECT_TRUE(bytes.endsWith("}\n"));
    EXPECT_EQ(read_json_file(path), NEW);
    EXPECT_EQ(read_json_file(path)->begin().key(), "版本");  // stored key order survives
    // Only store.json is in the created folder, so no temporary was left behind.
    EXPECT_EQ(entries(folder.file("sub/dir")), QStringList{"store.json"});

    JsonWriteOptions compact;
    compact.text = JsonTextOptions::canonical();
    compact.trailing_newline = false;
    // With canonical text and no trailing newline the file is exactly the dump, so the options
    // control both the layout and the newline.
    write_json_file(path, NEW, compact);
    EXPECT_EQ(testenv::read_file(path), dump_json_bytes(NEW, JsonTextOptions::canonical()));
}

TEST(JsonStore, TemporaryFileIsBesideTargetAndGone) {
    TempFolder folder;
    const QString path = folder.file("novel.json");
    const struct {
        QString prefix;
        QString suffix;
        QString expected_pattern;
    } cases[] = {
        {"", ".tmp", R"(^\.novel\.json\.[0-9a-f]+\.tmp$)"},
        {"~save-", ".tmp", R"(^~save-[0-9a-f]+\.tmp$)"},
        {".novel.json.", ".restore", R"(^\.novel\.json\.[0-9a-f]+\.restore$)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.prefix + c.suffix).toStdString());
        // A new watcher for each case, so names() holds only the files created by this one write.
        CreatedFiles created(folder.path());
        JsonWriteOptions options;
        options.file.temp_prefix = c.prefix;
        options.file.temp_suffix = c.suffix;
        write_json_file(path, NEW, options);

        const QStringList names = created.names();
        // Exactly one creation is expected, the temporary; the target's name then arrives by
        // rename, which inotify reports as a move, not as IN_CREATE.
        ASSERT_EQ(names.size(), 1) << names.join(", ").toStdString();
        EXPECT_TRUE(QRegularExpression(c.expected_pattern).match(names.first()).hasMatch()) << names.first().toStdString();
        EXPECT_EQ(entries(folder.path()), QStringList{"novel.json"});
    }
}

TEST(JsonStore, FailedWriteKeepsOldFileAndLeavesNoTemporary) {
    TempFolder folder;
    const QString path = folder.file("store.json");
    write_json_file(path, OLD);
    const QByteArray old_bytes = testenv::read_file(path);

    ordered_json big = NEW;
    // The 4096-byte field makes the new text larger than the old size plus 64, so the size limit
    // is reached partway through the write.
    big["正文"] = std::string(4096, 'x');
    // A real failure in the middle of the write (past the file size limit), and a full disk
    // injected into the routine; a common cause is named in Chinese, any other as the system words it.
    const struct {
        const char* what;
        std::function<std::shared_ptr<void>()> fault;
        QString cause;
    } cases[] = {
        {"file size limit", [&] { return std::make_shared<ScopedFileSizeLimit>(static_cast<rlim_t>(old_bytes.size() + 64)); },
         os_error_text(EFBIG) + QStringLiteral(": ")},
        {"full disk", [&] { return std::make_shared<ScopedWriteFailure>(path, ENOSPC); }, QStringLiteral("磁碟空間不足: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Holding the fault in a shared_ptr<void> lets both fault kinds share one type; the
            // inner block ends its lifetime before the file is checked and written again.
            const std::shared_ptr<void> fault = c.fault();
            const QString message = message_of<RuntimeError>([&] { write_json_file(path, big); });
            EXPECT_TRUE(message.startsWith(c.cause)) << message.toStdString();
            write_json_file(folder.file("other.json"), NEW);  // other files are written as usual
        }
        // The target keeps its old bytes and only the two real files are listed, so the temporary
        // was removed after the failure.
        EXPECT_EQ(testenv::read_file(path), old_bytes);
        EXPECT_EQ(entries(folder.path()), (QStringList{"other.json", "store.json"}));
        QFile::remove(folder.file("other.json"));
    }
    // Without a fault the same large record is written and read back, so both failures came from
    // the injected faults.
    write_json_file(path, big);
    EXPECT_EQ(read_json_file(path), big);
}

TEST(JsonStore, FailedRenameLeavesNoTemporary) {
    TempFolder folder;
    // The target is a folder that is not empty: the final rename fails, even for root.
    const QString path = folder.file("store.json");
    // Writing store.json/keep makes store.json a folder that is not empty.
    testenv::write_file(folder.file("store.json/keep"), "keep");
    // Both the default hidden temporary and a prefixed one must be removed when the rename fails.
    for (const QString& prefix : {QString(), QStringLiteral("tmp-")}) {
        JsonWriteOptions options;
        options.file.temp_prefix = prefix;
        EXPECT_THROW(write_json_file(path, NEW, options), RuntimeError);
        EXPECT_EQ(entries(folder.path()), QStringList{"store.json"});
        EXPECT_EQ(testenv::read_file(folder.file("store.json/keep")), "keep");
    }
}

TEST(JsonStore, ParentThatIsAFileFails) {
    TempFolder folder;
    testenv::write_file(folder.file("plain"), "x");
    // The parent path is a regular file, so the folder cannot be made and the write throws.
    EXPECT_THROW(write_json_file(folder.file("plain/store.json"), NEW), RuntimeError);

    JsonWriteOptions no_create;
    no_create.file.create_parent = false;
    // With create_parent off, a missing parent is an error and is not created; the listing
    // afterwards shows that no folder appeared.
    EXPECT_THROW(write_json_file(folder.file("missing/store.json"), NEW, no_create), RuntimeError);
    EXPECT_EQ(entries(folder.path()), QStringList{"plain"});
    EXPECT_EQ(testenv::read_file(folder.file("plain")), "x");
}

TEST(JsonStore, WriteSizeLimitRefusesBeforeWriting) {
    TempFolder folder;
    const QString path = folder.file("store.json");
    write_json_file(path, OLD);
    const QByteArray old_bytes = testenv::read_file(path);
    // The limit counts the whole file, so encoded includes the one trailing newline.
    const qint64 encoded = dump_json_bytes(NEW, JsonTextOptions::store()).size() + 1;  // with the newline

    JsonWriteOptions options;
    // One byte under the file size: the error must report actual as encoded and limit as encoded −
    // 1, and the old file stays as it was.
    options.max_bytes = encoded - 1;
    try {
        write_json_file(path, NEW, options);
        FAIL() << "written past max_bytes";
    } catch (const StoreTooLargeError& error) {
        EXPECT_EQ(error.actual, encoded);
        EXPECT_EQ(error.limit, encoded - 1);
    }
    EXPECT_EQ(testenv::read_file(path), old_bytes);
    EXPECT_EQ(entries(folder.path()), QStringList{"store.json"});

    options.max_bytes = encoded;  // exactly at the limit is allowed
    write_json_file(path, NEW, options);
    EXPECT_EQ(read_json_file(path), NEW);
}

TEST(JsonStore, ReadMissingFileIsEmpty) {
    TempFolder folder;
    EXPECT_EQ(read_json_file(folder.file("none.json")), std::nullopt);
    EXPECT_EQ(read_json_file(folder.file("no/such/folder/none.json")), std::nullopt);
}

TEST(JsonStore, ReadSizeLimitIsCheckedBeforeParsing) {
    TempFolder folder;
    const QString path = folder.file("big.json");
    const QByteArray not_json(100, '{');  // parsing it would fail with a RuntimeError
    testenv::write_file(path, not_json);

    JsonReadOptions options;
    // The limit is one below the file's 100 bytes, so the size check must fire before the
    // unparseable content is looked at.
    options.max_bytes = 99;
    try {
        read_json_file(path, options);
        FAIL() << "read past max_bytes";
    } catch (const StoreTooLargeError& error) {
        EXPECT_EQ(error.actual, 100);
        EXPECT_EQ(error.limit, 99);
    }
    // read_file_bytes applies the same bound: 99 throws, and 100 returns all the bytes.
    EXPECT_THROW(read_file_bytes(path, 99), StoreTooLargeError);
    EXPECT_EQ(read_file_bytes(path, 100), not_json);

    options.max_bytes = 100;
    EXPECT_THROW(read_json_file(path, options), RuntimeError);  // within the limit: now it is parsed
}

TEST(JsonStore, FilesOfUnknownSizeAreReadWholeWithinTheLimit) {
    // A pipe tells no size: its bytes are read as they come, in a buffer that grows, up to the limit.
    TempFolder folder;
    const QString path = folder.file("pipe.json");
    // A FIFO reports no size, so the reader cannot allocate up front and must read in chunks.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const auto feed = [&path](const QByteArray& bytes) {
        return std::thread([&path, bytes] {
            QFile pipe(path);
            // Opening a FIFO for writing waits for a reader, so each writer thread waits until
            // read_file_bytes opens the pipe.
            if (pipe.open(QIODevice::WriteOnly)) pipe.write(bytes);
        });
    };
    const QByteArray large = "[\"" + QByteArray(100'000, 'x') + "\"]";
    std::thread writer = feed(large);
    // The limit equals large.size(), so reading every byte exactly at the limit must succeed.
    EXPECT_EQ(read_file_bytes(path, large.size()), large);
    writer.join();

    // Small enough to sit in the pipe whole: the reader may stop early without the writer failing.
    writer = feed(QByteArray(10'000, 'y'));
    try {
        read_file_bytes(path, 5'000);
        ADD_FAILURE() << "read past max_bytes";
    } catch (const StoreTooLargeError& error) {
        // actual is 5,001, one past the limit: the reader stops once it holds more than limit
        // bytes and does not count the rest of the pipe.
        EXPECT_EQ(error.actual, 5'001);
        EXPECT_EQ(error.limit, 5'000);
    }
    writer.join();
}

TEST(JsonStore, ReadFailuresAreRuntimeErrorsWithCause) {
    TempFolder folder;
    const QString bom = folder.file("bom.json");
    // Three files that fail in different ways: a UTF-8 byte order mark, truncated JSON, and an
    // invalid 0xFF byte inside a string; a folder named like a JSON file is added to them.
    testenv::write_file(bom, QByteArray("\xEF\xBB\xBF") + R"({"a": "中"})");
    const QString broken = folder.file("broken.json");
    testenv::write_file(broken, R"({"a": )");
    const QString bad_utf8 = folder.file("bad.json");
    testenv::write_file(bad_utf8, "{\"a\": \"\xff\"}");
    QDir().mkpath(folder.file("a_folder.json"));

    for (const QString& path : {bom, broken, bad_utf8, folder.file("a_folder.json")}) {
        SCOPED_TRACE(path.toStdString());
        try {
            read_json_file(path);
            ADD_FAILURE() << "read succeeded";
        } catch (const RuntimeError& error) {
            // Only a non-empty message is required here, not its wording.
            EXPECT_FALSE(error.message().isEmpty());
        }
    }

    JsonReadOptions allow;
    allow.allow_bom = true;
    // With allow_bom the same bytes parse, so the byte order mark was the only cause of the
    // earlier failure.
    EXPECT_EQ(read_json_file(bom, allow), ordered_json::parse(R"({"a": "中"})"));
}

mode_t mode_of(const QString& path) {
    struct stat st;
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type.
    return st.st_mode & 07777;
}

void set_mode(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

TEST(JsonStore, ReplacingKeepsTheTargetsPermissionBitsNewFilesGetTheDefault) {
    TempFolder folder;
    // Each mode is set after a first write; the replacing write must carry it over to the new
    // file.
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664), mode_t(0755)}) {
        SCOPED_TRACE(mode);
        const QString path = folder.file("store.json");
        write_json_file(path, OLD);
        set_mode(path, mode);
        write_json_file(path, NEW);
        EXPECT_EQ(read_json_file(path), NEW);
        EXPECT_EQ(mode_of(path), mode);
        QFile::remove(path);
    }
    // umask can only be read by setting it, so it is set to 0 and restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    write_json_file(folder.file("new.json"), NEW);
    // A new file gets 0644 minus the umask bits: with umask 022 that is 0644, and with 077 it is
    // 0600.
    EXPECT_EQ(mode_of(folder.file("new.json")), 0644 & ~mask);
}

TEST(JsonStore, ReadOnlyTargetIsRefusedAndLeftAsItWas) {
    TempFolder folder;
    const QString path = folder.file("store.json");
    write_json_file(path, OLD);
    const QByteArray old_bytes = testenv::read_file(path);
    // Read-only for everyone, and read-only for its owner alone (others may write): both refused,
    // whoever runs the program (root included).
    for (const mode_t mode : {mode_t(0444), mode_t(0466)}) {
        SCOPED_TRACE(mode);
        set_mode(path, mode);
        // The refusal has a fixed message followed by the path, and the bytes, mode and listing
        // stay as they were.
        EXPECT_EQ(message_of<RuntimeError>([&] { write_json_file(path, NEW); }),
                  QStringLiteral("檔案為唯讀，無法覆寫：") + path);
        EXPECT_EQ(testenv::read_file(path), old_bytes);
        EXPECT_EQ(mode_of(path), mode);
        EXPECT_EQ(entries(folder.path()), QStringList{"store.json"});
    }
}

TEST(JsonStore, ReadAndWriteTellTheVersionOnDisk) {
    TempFolder folder;
    const QString path = folder.file("store.json");
    FileVersion read;
    // A missing file reads as nullopt and fills the version with one that reports it does not
    // exist.
    EXPECT_EQ(read_store_bytes(path, {}, &read), std::nullopt);
    EXPECT_FALSE(read.exists());

    FileVersion written;
    write_json_file(path, NEW, {}, &written);
    const FileVersion on_disk = FileVersion::on_disk(path);
    // The version returned by the write must match a fresh look at the disk in stamp and hash, so
    // it describes the file that ended up in place.
    EXPECT_EQ(written.stamp, on_disk.stamp);
    EXPECT_EQ(written.sha256, on_disk.sha256);

    EXPECT_EQ(read_store_bytes(path, {}, &read), testenv::read_file(path));
    EXPECT_EQ(read.stamp, on_disk.stamp);
    EXPECT_EQ(read.sha256, on_disk.sha256);
}

TEST(JsonStore, DeepNestingIsRefusedBeforeParsing) {
    TempFolder folder;
    const QString path = folder.file("deep.json");
    // Two million opening brackets nest far past the limit; the error must name the 1000-level
    // limit.
    testenv::write_file(path, QByteArray(2'000'000, '[') + QByteArray(2'000'000, ']'));
    EXPECT_THAT([&] { read_json_file(path); },
                testing::ThrowsMessage<RuntimeError>(testing::HasSubstr("層次超過 1000 層")));
    // Exactly MAX_JSON_DEPTH levels is still accepted, so the limit includes its own value.
    testenv::write_file(path, QByteArray(MAX_JSON_DEPTH, '[') + QByteArray(MAX_JSON_DEPTH, ']'));
    EXPECT_TRUE(read_json_file(path)->is_array());
}

TEST(JsonStore, StoreReadAndWriteGiveTheStoresMessages) {
    TempFolder folder;
    // The three messages are used for too large, unreadable and unwritable, in that order.
    const StoreMessages messages = {QStringLiteral("太大。"), QStringLiteral("讀不到："), QStringLiteral("存不了：")};
    const QString path = folder.file("store.json");
    EXPECT_EQ(read_store_json(path, {}, messages), std::nullopt);

    testenv::write_file(path, "12345");
    // Too large gives the store's message alone (StrEq), while read and write failures start with
    // their message and add the cause.
    EXPECT_THAT([&] { read_store_json(path, JsonReadOptions{.max_bytes = 4}, messages); },
                testing::ThrowsMessage<RuntimeError>(testing::StrEq("太大。")));
    testenv::write_file(path, "{");
    EXPECT_THAT([&] { read_store_json(path, {}, messages); },
                testing::ThrowsMessage<RuntimeError>(testing::StartsWith("讀不到：")));

    JsonWriteOptions options;
    options.max_bytes = 4;
    EXPECT_THAT([&] { write_store_json(path, ordered_json::array({1, 2, 3}), options, messages); },
                testing::ThrowsMessage<RuntimeError>(testing::StrEq("太大。")));
    // The refused write left the earlier bytes in place.
    EXPECT_EQ(testenv::read_file(path), "{");
    QDir().mkpath(folder.file("folder.json"));
    // The target is a folder, so the write fails and its error starts with the write message.
    EXPECT_THAT([&] { write_store_json(folder.file("folder.json"), ordered_json::array(), {}, messages); },
                testing::ThrowsMessage<RuntimeError>(testing::StartsWith("存不了：")));
}

}  // namespace
