#include "app/common/errors.h"
#include "app/common/json_store.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const ordered_json kOld = ordered_json::parse(R"({"版本": 1, "標題": "舊"})");
const ordered_json kNew = ordered_json::parse(R"({"版本": 2, "標題": "新的內容", "章節": [1, 2, 3]})");

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}


// Names of the files created in a folder while it is watched.
class CreatedFiles {
public:
    explicit CreatedFiles(const QString& folder) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_CREATE), 0);
    }
    ~CreatedFiles() { ::close(fd_); }
    QStringList names() {
        QStringList out;
        alignas(inotify_event) char buffer[8192];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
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
    write_json_file(path, kNew);

    const QByteArray bytes = testenv::read_file(path);
    EXPECT_EQ(bytes, dump_json_bytes(kNew, JsonTextOptions::store()) + "\n");
    EXPECT_TRUE(bytes.endsWith("}\n"));
    EXPECT_EQ(read_json_file(path), kNew);
    EXPECT_EQ(read_json_file(path)->begin().key(), "版本");  // stored key order survives
    EXPECT_EQ(entries(folder.file("sub/dir")), QStringList{"store.json"});

    JsonWriteOptions compact;
    compact.text = JsonTextOptions::canonical();
    compact.trailing_newline = false;
    write_json_file(path, kNew, compact);
    EXPECT_EQ(testenv::read_file(path), dump_json_bytes(kNew, JsonTextOptions::canonical()));
}

TEST(JsonStore, TemporaryFileIsBesideTargetAndGone) {
    TempFolder folder;
    const QString path = folder.file("novel.json");
    const struct {
        QString prefix;
        QString expected_pattern;
    } cases[] = {
        {"", R"(^\.novel\.json\.[0-9a-f]+\.tmp$)"},
        {"~save-", R"(^~save-[0-9a-f]+\.tmp$)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix.toStdString());
        CreatedFiles created(folder.path());
        JsonWriteOptions options;
        options.file.temp_prefix = c.prefix;
        write_json_file(path, kNew, options);

        const QStringList names = created.names();
        ASSERT_EQ(names.size(), 1) << names.join(", ").toStdString();
        EXPECT_TRUE(QRegularExpression(c.expected_pattern).match(names.first()).hasMatch()) << names.first().toStdString();
        EXPECT_EQ(entries(folder.path()), QStringList{"novel.json"});
    }
}

TEST(JsonStore, FailedWriteKeepsOldFileAndLeavesNoTemporary) {
    TempFolder folder;
    const QString path = folder.file("store.json");
    write_json_file(path, kOld);
    const QByteArray old_bytes = testenv::read_file(path);

    ordered_json big = kNew;
    big["正文"] = std::string(4096, 'x');
    {
        ScopedFileSizeLimit limit(static_cast<rlim_t>(old_bytes.size() + 64));
        try {
            write_json_file(path, big);
            FAIL() << "the write succeeded past the size limit";
        } catch (const RuntimeError& error) {
            EXPECT_FALSE(error.message().isEmpty());
        }
    }
    EXPECT_EQ(testenv::read_file(path), old_bytes);
    EXPECT_EQ(entries(folder.path()), QStringList{"store.json"});
}

TEST(JsonStore, FailedRenameLeavesNoTemporary) {
    TempFolder folder;
    // The target is a folder that is not empty: the final rename fails, even for root.
    const QString path = folder.file("store.json");
    testenv::write_file(folder.file("store.json/keep"), "keep");
    for (const QString& prefix : {QString(), QStringLiteral("tmp-")}) {
        JsonWriteOptions options;
        options.file.temp_prefix = prefix;
        EXPECT_THROW(write_json_file(path, kNew, options), RuntimeError);
        EXPECT_EQ(entries(folder.path()), QStringList{"store.json"});
        EXPECT_EQ(testenv::read_file(folder.file("store.json/keep")), "keep");
    }
}

TEST(JsonStore, ParentThatIsAFileFails) {
    TempFolder folder;
    testenv::write_file(folder.file("plain"), "x");
    EXPECT_THROW(write_json_file(folder.file("plain/store.json"), kNew), RuntimeError);

    JsonWriteOptions no_create;
    no_create.file.create_parent = false;
    EXPECT_THROW(write_json_file(folder.file("missing/store.json"), kNew, no_create), RuntimeError);
    EXPECT_EQ(entries(folder.path()), QStringList{"plain"});
    EXPECT_EQ(testenv::read_file(folder.file("plain")), "x");
}

TEST(JsonStore, WriteSizeLimitRefusesBeforeWriting) {
    TempFolder folder;
    const QString path = folder.file("store.json");
    write_json_file(path, kOld);
    const QByteArray old_bytes = testenv::read_file(path);
    const qint64 encoded = dump_json_bytes(kNew, JsonTextOptions::store()).size() + 1;  // with the newline

    JsonWriteOptions options;
    options.max_bytes = encoded - 1;
    try {
        write_json_file(path, kNew, options);
        FAIL() << "written past max_bytes";
    } catch (const StoreTooLargeError& error) {
        EXPECT_EQ(error.actual, encoded);
        EXPECT_EQ(error.limit, encoded - 1);
    }
    EXPECT_EQ(testenv::read_file(path), old_bytes);
    EXPECT_EQ(entries(folder.path()), QStringList{"store.json"});

    options.max_bytes = encoded;  // exactly at the limit is allowed
    write_json_file(path, kNew, options);
    EXPECT_EQ(read_json_file(path), kNew);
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
    options.max_bytes = 99;
    try {
        read_json_file(path, options);
        FAIL() << "read past max_bytes";
    } catch (const StoreTooLargeError& error) {
        EXPECT_EQ(error.actual, 100);
        EXPECT_EQ(error.limit, 99);
    }
    EXPECT_THROW(read_file_bytes(path, 99), StoreTooLargeError);
    EXPECT_EQ(read_file_bytes(path, 100), not_json);

    options.max_bytes = 100;
    EXPECT_THROW(read_json_file(path, options), RuntimeError);  // within the limit: now it is parsed
}

TEST(JsonStore, ReadFailuresAreRuntimeErrorsWithCause) {
    TempFolder folder;
    const QString bom = folder.file("bom.json");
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
            EXPECT_FALSE(error.message().isEmpty());
        }
    }

    JsonReadOptions allow;
    allow.allow_bom = true;
    EXPECT_EQ(read_json_file(bom, allow), ordered_json::parse(R"({"a": "中"})"));
}

TEST(JsonStore, DeepNestingIsRefusedBeforeParsing) {
    TempFolder folder;
    const QString path = folder.file("deep.json");
    testenv::write_file(path, QByteArray(2'000'000, '[') + QByteArray(2'000'000, ']'));
    EXPECT_THAT([&] { read_json_file(path); },
                testing::ThrowsMessage<RuntimeError>(testing::HasSubstr("nesting deeper than 1000 levels")));
    JsonReadOptions no_limit;
    no_limit.max_depth = -1;
    testenv::write_file(path, QByteArray(1001, '[') + QByteArray(1001, ']'));
    EXPECT_TRUE(read_json_file(path, no_limit)->is_array());
}

TEST(JsonStore, StoreReadAndWriteGiveTheStoresMessages) {
    TempFolder folder;
    const StoreMessages messages = {QStringLiteral("太大。"), QStringLiteral("讀不到："), QStringLiteral("存不了：")};
    const QString path = folder.file("store.json");
    EXPECT_EQ(read_store_json(path, {}, messages), std::nullopt);

    testenv::write_file(path, "12345");
    EXPECT_THAT([&] { read_store_json(path, JsonReadOptions{.max_bytes = 4}, messages); },
                testing::ThrowsMessage<RuntimeError>(testing::StrEq("太大。")));
    testenv::write_file(path, "{");
    EXPECT_THAT([&] { read_store_json(path, {}, messages); },
                testing::ThrowsMessage<RuntimeError>(testing::StartsWith("讀不到：")));

    JsonWriteOptions options;
    options.max_bytes = 4;
    EXPECT_THAT([&] { write_store_json(path, ordered_json::array({1, 2, 3}), options, messages); },
                testing::ThrowsMessage<RuntimeError>(testing::StrEq("太大。")));
    EXPECT_EQ(testenv::read_file(path), "{");
    QDir().mkpath(folder.file("folder.json"));
    EXPECT_THAT([&] { write_store_json(folder.file("folder.json"), ordered_json::array(), {}, messages); },
                testing::ThrowsMessage<RuntimeError>(testing::StartsWith("存不了：")));
}

}  // namespace
