/*
 * Tests the book backup service: making ZIP archives of a book's data/ folder, listing and
 * inspecting them, refusing damaged or misleading archives, restoring with a rollback folder and a
 * safety backup, and taking over compressed members from the newest earlier backup. The helpers in
 * the anonymous namespace build archives in memory, either from an honest manifest or by patching
 * ZIP header fields in place at their standard offsets. The fixture gives each test a fresh blank
 * book and a service over it. Most tests compare snapshots of folders before and after a call to
 * show that a refused operation changed nothing.
 */
#include "app/books/book_manager.h"
#include "app/books/operation_journal.h"
#include "app/common/errors.h"
#include "app/common/hashing.h"
#include "app/common/json_text.h"
#include "app/common/zip_archive.h"
#include "app/data_safety/backup_archive.h"
#include "app/data_safety/book_backup_service.h"
#include "app/data_safety/operation_settlement.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtEndian>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>  // std::rename
#include <functional>
#include <ostream>

namespace {

using testenv::Files;
// Maps each file under folder to its bytes, keyed by name relative to folder, as the comparisons
// with archive members without their data/ prefix show.
Files snapshot(const QString& folder) { return testenv::files_under(folder); }

// Includes hidden entries, sorted by name, without . and ... A folder that does not exist, or a
// plain file, gives an empty list, and several tests rely on that to show nothing was written.
QStringList names_in(const QString& folder, const QString& pattern = QStringLiteral("*")) {
    return QDir(folder).entryList({pattern}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Store options plus a trailing newline give the exact bytes the service writes for a manifest.
// The first test checks this by re-dumping the parsed manifest.
QByteArray json_bytes(const ordered_json& value) {
    QByteArray bytes = dump_json_bytes(value, JsonTextOptions::store());
    bytes.append('\n');
    return bytes;
}

// ---- hand-made archives ----

struct ArchiveParts {
    // Kept as JSON so that cases can edit entries before build() serializes it.
    ordered_json manifest;
    QList<ZipMemberData> members;  // data members; the manifest goes first when built
};

// An archive of the given data files with an honest manifest.
ArchiveParts parts_for(const Files& data) {
    // Each manifest entry gives the member path under data/, its raw byte count and its lowercase
    // SHA-256 hex. Entries follow the map's key order, which is name order, the order the service
    // itself uses. The members carry the same bytes, so an unedited result is accepted.
    ArchiveParts parts;
    parts.manifest = ordered_json{{"format_version", 1},
                                  {"backup_id", "0123456789abcdef0123456789abcdef"},
                                  {"label", "手寫備份"},
                                  {"created_at", "2026-03-01T14:05:09+00:00"},
                                  {"summary", {{"novel_title", "舊書"}, {"chapter_count", 0}, {"character_count", 0}, {"world_count", 0}}},
                                  {"files", ordered_json::array()}};
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        const QString path = QStringLiteral("data/") + it.key();
        parts.manifest["files"].push_back({{"path", to_std(path)}, {"size", it.value().size()}, {"sha256", to_std(sha256_hex(it.value()))}});
        parts.members.append({path, it.value()});
    }
    return parts;
}

// With with_manifest false the archive holds only data members, which is used to test the
// missing-manifest refusal. Otherwise manifest.json comes first, as in the service's own archives.
QByteArray build(const ArchiveParts& parts, bool with_manifest = true) {
    QList<ZipMemberData> members;
    if (with_manifest) members.append({QStringLiteral("manifest.json"), json_bytes(parts.manifest)});
    members.append(parts.members);
    return build_zip_archive(members);
}

// Offsets of a member's central-directory header and local header.
std::pair<qsizetype, qsizetype> headers_of(const QByteArray& archive, const QByteArray& name) {
    // Walks each central-directory signature. In that record the name length sits at offset 28,
    // the local header's offset at 42 and the name at 46. For a record at 5000 naming
    // data/novel.json, bytes 5046 to 5060 are compared.
    for (qsizetype at = archive.indexOf("PK\x01\x02"); at >= 0; at = archive.indexOf("PK\x01\x02", at + 4)) {
        const quint16 length = qFromLittleEndian<quint16>(archive.constData() + at + 28);
        if (archive.mid(at + 46, length) == name)
            return {at, static_cast<qsizetype>(qFromLittleEndian<quint32>(archive.constData() + at + 42))};
    }
    // When no name matches, the test is marked failed and {0, 0} is returned so the caller can go
    // on.
    ADD_FAILURE() << "no member " << name.toStdString();
    return {0, 0};
}

// The bytes deflated in one pass at `level`, as raw deflate data (the form a ZIP member holds).
QByteArray raw_deflate(const QByteArray& bytes, int level) {
    // Negative window bits give raw deflate, with no zlib header or trailer. Memory level 8 and
    // the default strategy are zlib's defaults, so at level 6 this is what the first test expects
    // the service to store.
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives room for the whole output of one Z_FINISH call, so a single deflate call
    // must end with Z_STREAM_END.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(bytes.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Trims the buffer to the bytes zlib actually wrote.
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Writes size into the uncompressed-size fields of the central header (offset 24) and the local
// header (offset 22). Data and CRC are left alone, so the archive can claim a member is far
// smaller than it inflates to.
void set_declared_size(QByteArray& archive, const QByteArray& name, quint32 size) {
    const auto [central, local] = headers_of(archive, name);
    qToLittleEndian<quint32>(size, archive.data() + central + 24);
    qToLittleEndian<quint32>(size, archive.data() + local + 22);
}

// Byte 5 is the upper byte of "version made by", and 3 marks a Unix host. The external attributes
// at offset 38 carry the Unix mode in their upper 16 bits, and 0120777 is the symbolic-link type
// with all permission bits set.
void make_symlink(QByteArray& archive, const QByteArray& name) {
    const auto [central, local] = headers_of(archive, name);
    archive[central + 5] = 3;  // made by: Unix
    qToLittleEndian<quint32>(0120777u << 16, archive.data() + central + 38);
}

// Names are overwritten in place in both headers, so they must be the same length or every later
// offset would shift. Only the first central record carrying from is changed.
void rename_member(QByteArray& archive, const QByteArray& from, const QByteArray& to) {
    ASSERT_EQ(from.size(), to.size());
    const auto [central, local] = headers_of(archive, from);
    archive.replace(central + 46, to.size(), to);
    archive.replace(local + 30, to.size(), to);
}

// Every member of an archive: name -> content.
QMap<QString, QByteArray> members_of(const QByteArray& archive) {
    const ZipReader reader(archive);
    QMap<QString, QByteArray> members;
    const QList<ZipEntryInfo> entries = reader.entries();
    for (qsizetype i = 0; i < entries.size(); ++i) members.insert(entries[i].name, reader.read(i, 100'000'000));
    return members;
}

// The same archive with every member deflated at `level`.
QByteArray at_level(const QByteArray& archive, int level) {
    // Names and contents stay the same and only the deflate data changes, so a test can tell a
    // member taken over from one compressed afresh.
    QList<ZipMemberData> members;
    const ZipReader reader(archive);
    const QList<ZipEntryInfo> entries = reader.entries();
    for (qsizetype i = 0; i < entries.size(); ++i) members.append({entries[i].name, reader.read(i, 100'000'000), std::nullopt});
    return build_zip_archive(members, level);
}

// The stored deflate data of the member called `name`.
QByteArray deflated_of(const QByteArray& archive, const QString& name) {
    // Returns the member's compressed bytes as stored. The result is empty when deflated_data
    // gives nothing, and the test is marked failed when no member has that name.
    const ZipReader reader(archive);
    const QList<ZipEntryInfo> entries = reader.entries();
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (entries[i].name == name) return reader.deflated_data(i, archive.size()).value_or(ZipDeflatedData{}).deflated;
    ADD_FAILURE() << "no member " << name.toStdString();
    return {};
}

// Dates the file a minute ahead, so that it is the newest archive of its folder.
void make_newest(const QString& path) {
    // The file must be open before setFileTime can change its time. A time a minute ahead puts it
    // after any archive the test writes meanwhile.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
}

// A novel.json of about 3.6 MB of varied text: its member is deflated in several pieces.
QByteArray large_novel() {
    // 1,200,000 characters from a 2000-character CJK range, each 3 bytes in UTF-8, make about 3.6
    // MB. A fixed-seed linear congruential generator keeps the text the same on every run while
    // varied enough not to compress away.
    QString content;
    quint32 state = 12345;
    for (int i = 0; i < 1'200'000; ++i) {
        state = state * 1103515245u + 12345u;
        // The higher bits of the state, taken modulo 2000, pick an offset of 0 to 1999 from
        // U+4E00.
        content += QChar(0x4E00 + static_cast<int>((state >> 16) % 2000));
    }
    return json_bytes(ordered_json{{"format_version", 1}, {"novel_title", "長篇"}, {"chapters", {{{"title", "一"}, {"content", to_std(content)}}}}});
}

// Members initialize in declaration order: folder must come before root, and root before service,
// because each is built from the one before.
class BookBackupServiceTest : public ::testing::Test {
protected:
    TempFolder folder;
    QString root = BookManager::ensure_blank_book_root(folder.file("book"), QStringLiteral("霧中之城"));
    BookBackupService service{root};

    // Paths under the book's data/ and hidden .solvane/ folders. hidden() with no name gives the
    // hidden folder itself.
    QString data(const QString& name) const { return root + "/data/" + name; }
    QString hidden(const QString& name = QString()) const { return root + "/.solvane/" + name; }

    // The archive is written into the service's backup folder, because inspection and restore
    // refuse any path outside it.
    QString put_archive(const QByteArray& bytes, const QString& name = QStringLiteral("hand.zip")) {
        const QString path = service.backup_dir() + "/" + name;
        testenv::write_file(path, bytes);
        return path;
    }

    // The restore fails with `message`, and neither data/ nor the rollbacks changed.
    void expect_refused(const QString& archive, const QString& message, bool prefix_only = false) {
        // The snapshot comes first, so a change made by either call below shows up.
        const Files before = snapshot(service.data_dir());
        const QString restore_message = message_of([&] { service.restore_backup(archive); });
        // Inspection must fail with the very message restore gave, whether or not only a prefix is
        // checked.
        const QString inspect_message = message_of([&] { service.inspect_backup(archive); });
        if (prefix_only) {
            EXPECT_TRUE(restore_message.startsWith(message)) << restore_message.toStdString();
        } else {
            EXPECT_EQ(restore_message, message);
        }
        EXPECT_EQ(inspect_message, restore_message);
        EXPECT_EQ(snapshot(service.data_dir()), before);
        // No rollback folder and no before_restore archive mean restore stopped before setting
        // data aside or writing a safety backup.
        EXPECT_FALSE(QFileInfo::exists(service.rollback_dir()));
        EXPECT_TRUE(names_in(service.backup_dir(), QStringLiteral("before_restore*")).isEmpty());
    }
};

// Date and time as yyyy-MM-dd_HH-mm-ss, 19 characters, the stamp used in archive and rollback
// folder names.
const QRegularExpression STAMP(QStringLiteral("\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d"));

}  // namespace

// ---- creating ----

TEST_F(BookBackupServiceTest, BackupOfABlankBookHoldsItsElevenFilesAndAManifest) {
    // A blank book with no label gives the default label and zero counts. Its data folder holds 11
    // files.
    const BackupRecord record = service.create_backup();
    const QString name = QFileInfo(record.path()).fileName();
    EXPECT_TRUE(QRegularExpression("^book_" + STAMP.pattern() + "_[0-9a-f]{8}\\.zip$").match(name).hasMatch()) << name.toStdString();
    // chopped(4) drops ".zip". The 8 hex digits left at the end equal the first 8 of the 32-digit
    // backup_id.
    EXPECT_EQ(name.chopped(4).right(8), record.backup_id().left(8));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(record.backup_id()).hasMatch());
    EXPECT_EQ(QFileInfo(record.path()).absolutePath(), root + "/.solvane/book_backups");
    EXPECT_TRUE(record.valid());
    EXPECT_EQ(record.label(), "手動備份");
    EXPECT_EQ(record.file_count(), 11);
    EXPECT_EQ(record.novel_title(), "霧中之城");
    EXPECT_EQ(record.chapter_count(), 0);
    EXPECT_EQ(record.character_count(), 0);
    EXPECT_EQ(record.world_count(), 0);
    // created_at is UTC to the second, with an explicit +00:00 offset.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00$").match(record.created_at()).hasMatch());

    // Members: the manifest, then each data file as its bytes on disk, deflated, in name order.
    const Files disk = snapshot(service.data_dir());
    const QByteArray bytes = testenv::read_file(record.path());
    ZipReader reader(bytes);
    QStringList names;
    for (const ZipEntryInfo& entry : reader.entries()) names << entry.name;
    QStringList expected{"manifest.json"};
    for (const QString& file : disk.keys()) expected << "data/" + file;
    EXPECT_EQ(names, expected);
    qint64 total = 0;
    // Index 0 is the manifest, so data members start at 1. mid(5) strips "data/" to get the file
    // name on disk.
    for (qsizetype i = 1; i < names.size(); ++i) {
        EXPECT_EQ(reader.read(i, 1'000'000), disk.value(names[i].mid(5)));
        total += disk.value(names[i].mid(5)).size();
        const auto [central, local] = headers_of(bytes, names[i].toUtf8());
        // Compression method sits at local header offset 8, and 8 means deflate.
        EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + local + 8), 8) << "deflated";
        const quint32 compressed = qFromLittleEndian<quint32>(bytes.constData() + local + 18);
        // Data starts after the 30-byte fixed local header, the name (length at 26) and the extra
        // field (length at 28). The compressed size is read from offset 18.
        const qsizetype data = local + 30 + qFromLittleEndian<quint16>(bytes.constData() + local + 26) +
                               qFromLittleEndian<quint16>(bytes.constData() + local + 28);
        EXPECT_EQ(bytes.mid(data, compressed), raw_deflate(disk.value(names[i].mid(5)), 6)) << "deflated at level 6";
    }
    // total_size sums the raw data bytes, not the archive's size on disk.
    EXPECT_EQ(record.total_size(), total);

    const QByteArray manifest = reader.read(0, 1'000'000);
    // The manifest ends with a newline after the closing brace, like json_bytes output.
    EXPECT_TRUE(manifest.endsWith("}\n"));
    const ordered_json parsed = parse_json(manifest);
    QStringList keys;
    for (const auto& [key, value] : parsed.items()) keys << to_q(key);
    EXPECT_EQ(keys, QStringList({"format_version", "backup_id", "label", "created_at", "summary", "files"}));
    EXPECT_EQ(manifest, json_bytes(parsed)) << "indent 2, non-ASCII kept";
    // Files are listed in name order, so character_relations.json comes first.
    EXPECT_EQ(parsed["files"][0]["path"], "data/character_relations.json");
    EXPECT_EQ(parsed["files"][0]["sha256"], to_std(sha256_hex(disk.value("character_relations.json"))));
    EXPECT_EQ(parsed["summary"]["novel_title"], "霧中之城");

    // Only the finished archive remains in the backup folder.
    EXPECT_EQ(names_in(service.backup_dir()), QStringList{name}) << "no temporary file stays";
}

TEST_F(BookBackupServiceTest, SummaryCountsChaptersCharactersAndWorldEntries) {
    // An empty novel_title falls back to the untitled name. Two chapters count as 2 whatever they
    // hold.
    testenv::write_file(data("novel.json"), R"({"format_version": 1, "novel_title": "", "chapters": [{}, {}]})");
    testenv::write_file(data("characters.json"), "[1, 2, 3]");
    struct Case {
        QByteArray world;
        qint64 count;
    };
    // world.json counts its entries when it is an object with an entries list, and its items when
    // it is a list. It gives 0 when entries is of another type or the file is a bare number.
    for (const Case& c : {Case{R"({"entries": [1, 2]})", 2}, Case{"[1, 2, 3, 4]", 4}, Case{R"({"entries": 5})", 0}, Case{"7", 0}}) {
        testenv::write_file(data("world.json"), c.world);
        const BackupRecord record = service.create_backup(QStringLiteral("計數"));
        EXPECT_EQ(record.world_count(), c.count) << c.world.toStdString();
        EXPECT_EQ(record.chapter_count(), 2);
        EXPECT_EQ(record.character_count(), 3);
        EXPECT_EQ(record.novel_title(), "未命名小說");
    }
    const BackupRecord record = service.create_backup(QStringLiteral("計數"));
    // The summary text joins the label, time, counts, file count, size label, integrity line and
    // path, in that order.
    EXPECT_EQ(record.summary(), "名稱：計數\n建立時間：" + record.created_at() +
                                    "\n小說：未命名小說\n章節：2\n人物：3\n設定：0\n資料檔：11\n原始資料大小：" +
                                    record.size_label() + "\n完整性：已通過 JSON 與 SHA-256 核對\n備份位置：" + record.path());
}

TEST_F(BookBackupServiceTest, SummaryCountsItemsWhateverTheyHold) {
    struct Case {
        const char* what;
        QByteArray novel, characters, world;
        QString title;
        qint64 chapters, people, entries;
    };
    // A nested title is rendered with single-quoted keys and a number title as its digits. For
    // repeated keys the last value decides both the title and the counts, so entries of "none"
    // gives 0.
    const QList<Case> cases = {
        {"items nest deeper",
         R"({"novel_title": "深", "chapters": [{"content": "長文", "scenes": [{"a": 1}]}, {"content": {"x": [1, [2]]}}]})",
         R"([{"name": "甲", "tags": ["x", {"y": 1}]}, {"name": "乙"}])", R"({"entries": [{"name": {"deep": [1, {"z": 2}]}}]})",
         "深", 2, 2, 1},
        {"title of a nested value", R"({"novel_title": {"a": {"b": [1, 2]}}, "chapters": []})", "[]", "[[1], {\"a\": {}}]",
         "{'a': {'b': [1, 2]}}", 0, 0, 2},
        {"title of a number", R"({"novel_title": 5, "chapters": [1]})", "[]", "[]", "5", 1, 0, 0},
        {"the last of repeated keys counts", R"({"chapters": [1, 2, 3], "novel_title": "一", "chapters": [{"c": {"d": 1}}]})",
         "[]", R"({"entries": [1], "entries": "none"})", "一", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::write_file(data("novel.json"), c.novel);
        testenv::write_file(data("characters.json"), c.characters);
        testenv::write_file(data("world.json"), c.world);
        const BackupRecord record = service.create_backup();
        EXPECT_EQ(record.novel_title(), c.title);
        EXPECT_EQ(record.chapter_count(), c.chapters);
        EXPECT_EQ(record.character_count(), c.people);
        EXPECT_EQ(record.world_count(), c.entries);
    }
}

TEST_F(BookBackupServiceTest, LabelsAndPrefixesAreCleaned) {
    const QString long_label = QString(150, QChar(u'長'));
    struct Case {
        QString label;
        QString prefix;
        QString stored_label;
        QString name_start;
    };
    // A whitespace-only or null label gives the default, and labels are cut to 100 characters.
    // Inside a label, runs of whitespace, including U+3000, newline and tab, become one space and
    // the ends are trimmed. In the prefix, each run of other characters becomes one underscore:
    // "日本 語-x" gives "_-x", "!!!" gives "_", and 60 p's are cut to 40. A null prefix gives book,
    // and the name then adds "_" and the stamp.
    const QList<Case> cases = {
        {" \t  \t", "book", "手動備份", "book_"},
        {QString(), QString(), "手動備份", "book_"},
        {long_label, "x", long_label.left(100), "x_"},
        {"  甲\u3000 乙\n\t丙  ", "before_restore!", "甲 乙 丙", "before_restore__"},
        {"a", "日本 語-x", "a", "_-x_"},
        {"a", QString(60, 'p'), "a", QString(40, 'p') + "_"},
        {"a", "!!!", "a", "__"},
    };
    for (const Case& c : cases) {
        const BackupRecord record = service.create_backup(c.label, c.prefix);
        const QString name = QFileInfo(record.path()).fileName();
        EXPECT_EQ(record.label(), c.stored_label);
        EXPECT_TRUE(name.startsWith(c.name_start)) << name.toStdString();
        // The 19 characters after the prefix and its separator must be the stamp.
        EXPECT_TRUE(STAMP.match(name.mid(c.name_start.size(), 19)).hasMatch()) << name.toStdString();
    }
}

TEST_F(BookBackupServiceTest, TwoBackupsInOneSecondGetDifferentNames) {
    const BackupRecord first = service.create_backup();
    const BackupRecord second = service.create_backup();
    // Two backups made in the same second still get different paths, through their id suffix, and
    // both are listed.
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(service.list_backups().size(), 2);
}

TEST_F(BookBackupServiceTest, DataThatCannotBeBackedUpFailsBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::function<void(const QString& data_dir)> prepare;
        QString message;
    };
    // Messages are checked by prefix only, since the JSON error details after the opening
    // parenthesis vary.
    const QList<Case> cases = {
        {"byte-order mark", [](const QString& d) { testenv::write_file(d + "/map.json", "\xEF\xBB\xBF{}"); },
         "資料檔格式損壞：map.json（JSON 格式錯誤：第 1 行第 1 字，檔案開頭有不允許的位元組順序標記（BOM））"},
        {"not JSON", [](const QString& d) { testenv::write_file(d + "/novel.json", "{\"a\": "); }, "資料檔格式損壞：novel.json（"},
        {"not UTF-8", [](const QString& d) { testenv::write_file(d + "/world.json", "[\"\xFF\"]"); }, "資料檔格式損壞：world.json（"},
        {"too large", [](const QString& d) { testenv::write_file(d + "/big.json", QByteArray(20'000'001, ' ')); },
         "資料檔過大，無法備份：big.json"},
        {"damage before a file too large",
         [](const QString& d) {
             // Files are checked in name order and the first failure wins, so a.json's damage is
             // reported before big.json's size.
             testenv::write_file(d + "/a.json", "{");
             testenv::write_file(d + "/big.json", QByteArray(20'000'001, ' '));
         },
         "資料檔格式損壞：a.json（"},
        {"a file too large before damage",
         [](const QString& d) {
             // Here big.json sorts before world.json, so its size is reported and world.json's
             // damage is not.
             testenv::write_file(d + "/big.json", QByteArray(20'000'001, ' '));
             testenv::write_file(d + "/world.json", "{");
         },
         "資料檔過大，無法備份：big.json"},
        {"required file missing", [](const QString& d) { QFile::remove(d + "/world.json"); },
         "目前新書缺少必要資料檔，不能建立完整備份。"},
        {"no JSON file", [](const QString& d) { for (const QString& n : names_in(d)) QFile::remove(d + "/" + n); },
         "目前新書沒有可備份的 JSON 資料檔。"},
        {"201 files", [](const QString& d) { for (int i = 0; i < 190; ++i) testenv::write_file(d + QStringLiteral("/extra%1.json").arg(i), "{}"); },
         "新書資料檔數量超過安全限制。"},
        {"100,000,001 bytes in all",
         [](const QString& d) {
             // Six files of 17,000,000 bytes each stay under the 20,000,000 per-file limit, but
             // together with the blank book's files they pass the 100,000,000 total.
             const QByteArray padded = "0" + QByteArray(16'999'999, ' ');  // valid JSON, cheap to check
             for (int i = 0; i < 6; ++i) testenv::write_file(d + QStringLiteral("/part%1.json").arg(i), padded);
         },
         "新書資料總量超過備份安全限制。"},
        {"backup folder blocked by a file", [](const QString& d) { testenv::write_file(d + "/../.solvane/book_backups", "x"); },
         "無法建立完整新書備份：File exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own book, so files written by one case cannot trip another.
        TempFolder other;
        const QString book = BookManager::ensure_blank_book_root(other.file("book"));
        BookBackupService local(book);
        // The 201-file case adds 190 files to the blank book's 11, one over the 200 limit. The
        // blocked case puts a plain file where the backup folder must go, so making that folder
        // fails with "File exists".
        c.prepare(local.data_dir());
        const QString message = message_of([&] { local.create_backup(); });
        EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
        // Checks that no archive or temporary file was left in the backup folder in any case.
        const QStringList left = names_in(book + "/.solvane/book_backups");
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    }
}

TEST_F(BookBackupServiceTest, FilesWhoseNamesNoArchiveMayCarryAreLeftOut) {
    testenv::write_file(data("筆記.json"), "{}");
    testenv::write_file(data("notes.txt"), "not json");
    testenv::write_file(data("notes.JSON"), "not json");
    // A non-ASCII name, a .txt file and an upper-case .JSON are skipped rather than refused, so
    // the count stays at the blank book's 11.
    const BackupRecord record = service.create_backup();
    EXPECT_EQ(record.file_count(), 11);
}

TEST(BackupRecordTest, SizeLabelsAndInvalidSummary) {
    struct Case {
        qint64 size;
        QString label;
    };
    // Sizes below 1024 are given exact, in B. From 1024 bytes they are shown in KB with one
    // decimal, and from 1,048,576 in MB. For 1,048,575, dividing by 1024 gives 1023.999, which
    // rounds to 1024.0 KB rather than switching to MB.
    for (const Case& c : {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KB"}, Case{1536, "1.5 KB"},
                          Case{1'048'575, "1024.0 KB"}, Case{1'048'576, "1.0 MB"}, Case{31'457'280, "30.0 MB"}}) {
        BackupRecord::Fields fields;
        fields.total_size = c.size;
        EXPECT_EQ(BackupRecord(fields).size_label(), c.label) << c.size;
    }
    BackupRecord::Fields invalid;
    invalid.valid = false;
    invalid.error = "備份缺少完整性資訊。";
    // An invalid record's summary is the error text behind a fixed prefix.
    EXPECT_EQ(BackupRecord(invalid).summary(), "備份不可使用：備份缺少完整性資訊。");
}

// ---- listing and inspecting ----

TEST_F(BookBackupServiceTest, ListingWithoutBackupFolderIsEmpty) {
    // Listing must not create the hidden folder as a side effect.
    EXPECT_TRUE(service.list_backups().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(hidden()));
}

TEST_F(BookBackupServiceTest, ListingShowsNewestFirstAndForeignArchivesAsInvalid) {
    const BackupRecord older = service.create_backup(QStringLiteral("舊"));
    const BackupRecord newer = service.create_backup(QStringLiteral("新"));
    const QString foreign = put_archive(build_zip_archive({{"hello.txt", "hi"}}), "foreign.zip");
    const QString garbage = put_archive("this is no zip", "garbage.zip");
    // Order comes from modification time alone, so four distinct times 10 seconds apart fix it
    // whatever the creation order was.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-1000);
    const auto set_time = [](const QString& path, const QDateTime& time) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    };
    set_time(older.path(), base);
    set_time(foreign, base.addSecs(10));
    set_time(newer.path(), base.addSecs(20));
    set_time(garbage, base.addSecs(30));

    const QList<BackupRecord> records = service.list_backups();
    ASSERT_EQ(records.size(), 4);
    // An unreadable file is still listed, newest first, with a read error.
    EXPECT_EQ(records[0].path(), garbage);
    EXPECT_EQ(records[1].label(), "新");
    EXPECT_EQ(records[2].path(), foreign);
    EXPECT_EQ(records[3].label(), "舊");

    // A ZIP without a manifest takes its label from the file name without .zip, its size from the
    // file, and its created_at from the file's modification time in local time with no offset.
    const BackupRecord& invalid = records[2];
    EXPECT_FALSE(invalid.valid());
    EXPECT_EQ(invalid.error(), "備份缺少完整性資訊。");
    EXPECT_EQ(invalid.label(), "foreign");
    EXPECT_TRUE(invalid.backup_id().isEmpty());
    EXPECT_EQ(invalid.file_count(), 0);
    EXPECT_EQ(invalid.total_size(), QFileInfo(foreign).size());
    EXPECT_EQ(invalid.created_at(), base.addSecs(10).toString("yyyy-MM-ddTHH:mm:ss"));
    EXPECT_EQ(invalid.summary(), "備份不可使用：備份缺少完整性資訊。");
    EXPECT_TRUE(records[0].error().startsWith("無法讀取完整新書備份：")) << records[0].error().toStdString();

    expect_refused(foreign, "備份缺少完整性資訊。");
}

TEST_F(BookBackupServiceTest, ListingConsidersOnlyTheNewest200Archives) {
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    // 201 one-byte archives get ascending times. Only the newest 200 are listed, so a0, the
    // oldest, is dropped.
    for (int i = 0; i < 201; ++i) {
        QFile file(put_archive("x", QStringLiteral("a%1.zip").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(base.addSecs(i), QFileDevice::FileModificationTime);
    }
    const QList<BackupRecord> records = service.list_backups();
    ASSERT_EQ(records.size(), 200);
    EXPECT_EQ(records.first().label(), "a200");
    EXPECT_EQ(records.last().label(), "a1");
}

TEST_F(BookBackupServiceTest, InspectionChecksThePathFirst) {
    const BackupRecord record = service.create_backup();
    const QString outside = folder.file("elsewhere.zip");
    QFile::copy(record.path(), outside);
    // A copy outside the backup folder fails the path check, as does a path that reaches the same
    // file through .. segments, for inspection and restore alike.
    EXPECT_EQ(message_of([&] { service.inspect_backup(outside); }), "備份路徑未通過安全驗證。");
    EXPECT_EQ(message_of([&] { service.inspect_backup(service.backup_dir() + "/../../elsewhere.zip"); }), "備份路徑未通過安全驗證。");
    EXPECT_EQ(message_of([&] { service.restore_backup(outside); }), "備份路徑未通過安全驗證。");
    // A missing file, and a file whose name ends in .zip.bak, are both reported as not found.
    EXPECT_EQ(message_of([&] { service.inspect_backup(service.backup_dir() + "/missing.zip"); }), "找不到指定的完整新書備份。");
    QFile::copy(record.path(), service.backup_dir() + "/copy.zip.bak");
    EXPECT_EQ(message_of([&] { service.inspect_backup(service.backup_dir() + "/copy.zip.bak"); }), "找不到指定的完整新書備份。");

    QFile::copy(record.path(), service.backup_dir() + "/COPY.ZIP");
    // The upper-case .ZIP extension is accepted, and the record keeps the path exactly as given.
    const BackupRecord upper = service.inspect_backup(service.backup_dir() + "/COPY.ZIP");
    EXPECT_EQ(upper.backup_id(), record.backup_id());
    EXPECT_EQ(upper.path(), service.backup_dir() + "/COPY.ZIP");
}

// ---- archives that must not be restored ----

TEST_F(BookBackupServiceTest, HostileOrDamagedArchivesAreRefusedAndChangeNothing) {
    // novel.json's bytes and digest are reused for every extra entry that list_as adds.
    const Files current = snapshot(service.data_dir());
    const QByteArray novel = current.value("novel.json");
    struct Case {
        const char* what;
        std::function<void(ArchiveParts&)> edit;           // before building
        std::function<void(QByteArray&)> patch;            // after building
        QString message;
        bool prefix_only = false;
    };
    // Adds both a manifest entry and a member at path, holding novel.json's bytes with their
    // correct size and digest, so that only the path itself can cause refusal.
    const auto list_as = [&](const QString& path) {
        return [&, path](ArchiveParts& p) {
            p.manifest["files"].push_back({{"path", to_std(path)}, {"size", novel.size()}, {"sha256", to_std(sha256_hex(novel))}});
            p.members.append({path, novel});
        };
    };
    const QString unsafe = "備份包含不安全的資料路徑。";
    const QString mismatch = "備份內容與檔案清單不一致。";
    // In the mismatch cases, a member stored under a backslash or absolute name leaves its listed
    // path with no member; two members share one name because an equal-length name is renamed in
    // place; or a path is listed twice. The upper-case digest case shows digests are compared as
    // lowercase text.
    const QList<Case> cases = {
        {"climbs out", list_as("data/../novel.json"), {}, unsafe},
        {"climbs out at the start", list_as("../data/x.json"), {}, unsafe},
        {"absolute path", list_as("/data/x.json"), {}, unsafe},
        {"backslash", list_as("data\\x.json"), {}, unsafe},
        {"drive letter", list_as("C:/data/x.json"), {}, unsafe},
        {"colon in the name", list_as("data/C:x.json"), {}, unsafe},
        {"subfolder", list_as("data/sub/x.json"), {}, unsafe},
        {"not .json", list_as("data/x.txt"), {}, unsafe},
        {"member stored with a backslash",
         [](ArchiveParts& p) { p.members[1].name = "data\\novel.json"; }, {}, mismatch},
        {"member stored under an absolute path",
         [](ArchiveParts& p) { p.members[1].name = "/data/novel.json"; }, {}, mismatch},
        {"symbolic link", {}, [](QByteArray& a) { make_symlink(a, "data/novel.json"); }, unsafe},
        {"two members of one name", list_as("data/novel.jsoX"),
         [](QByteArray& a) { rename_member(a, "data/novel.jsoX", "data/novel.json"); }, mismatch},
        {"path listed twice",
         [](ArchiveParts& p) { p.manifest["files"].push_back(p.manifest["files"][1]); }, {}, mismatch},
        {"202 members",
         [](ArchiveParts& p) { for (int i = 0; i < 190; ++i) p.members.append({QStringLiteral("pad/%1").arg(i), "{}"}); }, {},
         "備份內的檔案數量超過安全限制。"},
        {"declared small, inflates past 20,000,000",
         [](ArchiveParts& p) {
             // This member is 20,000,002 bytes, over the per-file limit. After building, both
             // headers are patched to claim 100 bytes, so only inflating shows the real size.
             const QByteArray big = '"' + QByteArray(20'000'000, 'a') + '"';
             p.manifest["files"].push_back({{"path", "data/bomb.json"}, {"size", 100}, {"sha256", to_std(sha256_hex(big))}});
             p.members.append({"data/bomb.json", big});
         },
         [](QByteArray& a) { set_declared_size(a, "data/bomb.json", 100); }, "備份解壓後超過安全大小限制。"},
        {"declared small, inflates past 100,000,000 in all",
         [](ArchiveParts& p) {
             // Six members of 19,999,001 bytes each stay under the per-file limit but total
             // 119,994,006. Their declared sizes are then patched to 10.
             const QByteArray part = "0" + QByteArray(19'999'000, ' ');  // valid JSON, cheap to check
             for (int i = 0; i < 6; ++i) {
                 const QString path = QStringLiteral("data/part%1.json").arg(i);
                 p.manifest["files"].push_back({{"path", to_std(path)}, {"size", part.size()}, {"sha256", to_std(sha256_hex(part))}});
                 p.members.append({path, part});
             }
         },
         [](QByteArray& a) { for (int i = 0; i < 6; ++i) set_declared_size(a, QStringLiteral("data/part%1.json").arg(i).toUtf8(), 10); },
         "備份解壓後超過安全大小限制。"},
        {"truncated", {}, [](QByteArray& a) { a.chop(a.size() / 3); }, "無法讀取完整新書備份：", true},
        {"not a zip", {}, [](QByteArray& a) { a = "PK\x03\x04 garbage"; }, "無法讀取完整新書備份：", true},
        {"upper-case digest",
         [](ArchiveParts& p) { p.manifest["files"][1]["sha256"] = to_std(sha256_hex(p.members[1].bytes).toUpper()); }, {},
         "備份雜湊核對失敗：data/characters.json"},
        {"wrong digest", [](ArchiveParts& p) { p.manifest["files"][0]["sha256"] = std::string(64, '0'); }, {},
         "備份雜湊核對失敗：data/character_relations.json"},
        {"missing size", [](ArchiveParts& p) { p.manifest["files"][2].erase("size"); }, {},
         "備份大小核對失敗：data/custom_categories.json"},
        {"size as text", [](ArchiveParts& p) { p.manifest["files"][2]["size"] = "12"; }, {},
         "備份大小核對失敗：data/custom_categories.json"},
        {"size claimed smaller than the member",
         [](ArchiveParts& p) { p.manifest["files"][2]["size"] = p.members[2].bytes.size() - 1; }, {},
         "備份大小核對失敗：data/custom_categories.json"},
        {"size claimed larger than the member",
         [](ArchiveParts& p) { p.manifest["files"][2]["size"] = p.members[2].bytes.size() + 1; }, {},
         "備份大小核對失敗：data/custom_categories.json"},
        {"an earlier entry's failure comes first",
         [&](ArchiveParts& p) {
             // Entry 1 gets a wrong digest and a later entry an escaping path; the earlier digest
             // failure is the one reported.
             p.manifest["files"][1]["sha256"] = std::string(64, 'a');
             list_as("data/../x.json")(p);
         },
         {}, "備份雜湊核對失敗：data/characters.json"},
        {"a later bomb does not hide an earlier size failure",
         [](ArchiveParts& p) {
             // Entry 0 claims 1 byte and a 20,000,001-byte member follows, sorted last as zbomb.
             // The size mismatch on entry 0 must be reported, not the later oversize.
             p.manifest["files"][0]["size"] = 1;
             const QByteArray big = "0" + QByteArray(20'000'000, ' ');
             p.manifest["files"].push_back({{"path", "data/zbomb.json"}, {"size", 1}, {"sha256", to_std(sha256_hex(big))}});
             p.members.append({"data/zbomb.json", big});
         },
         {}, "備份大小核對失敗：data/character_relations.json"},
        {"format_version 2", [](ArchiveParts& p) { p.manifest["format_version"] = 2; }, {}, "不支援這個備份格式版本。"},
        {"format_version missing", [](ArchiveParts& p) { p.manifest.erase("format_version"); }, {}, "不支援這個備份格式版本。"},
        {"files empty", [](ArchiveParts& p) { p.manifest["files"] = ordered_json::array(); }, {}, "備份檔案清單不正確。"},
        {"files not a list", [](ArchiveParts& p) { p.manifest["files"] = ordered_json::object(); }, {}, "備份檔案清單不正確。"},
        {"entry not an object", [](ArchiveParts& p) { p.manifest["files"][3] = "data/map.json"; }, {}, "備份檔案記錄格式不正確。"},
        {"path not text", [](ArchiveParts& p) { p.manifest["files"][0]["path"] = 5; }, {}, "無法讀取完整新書備份：", true},
        {"manifest not an object", [](ArchiveParts& p) { p.manifest = ordered_json::array(); }, {}, "無法讀取完整新書備份：", true},
        {"summary of the wrong kind", [](ArchiveParts& p) { p.manifest["summary"]["chapter_count"] = "many"; }, {},
         "無法讀取完整新書備份：", true},
        {"member not JSON",
         [](ArchiveParts& p) {
             // Size and digest match the broken bytes, so only the JSON check can refuse the
             // member.
             p.members[3].bytes = "{oops";
             p.manifest["files"][3]["size"] = 5;
             p.manifest["files"][3]["sha256"] = to_std(sha256_hex(QByteArray("{oops")));
         },
         {}, "無法讀取完整新書備份：", true},
        {"required file missing",
         [](ArchiveParts& p) {
             // Both the manifest entry and the member are removed, so the two lists agree and only
             // the required-file check refuses.
             p.manifest["files"].erase(p.manifest["files"].size() - 1);  // world.json, last in name order
             p.members.removeLast();
         },
         {}, "備份缺少必要的新書資料檔。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an honest archive of the current data, edited before building and
        // patched after. It is written into the backup folder and removed once checked, so the
        // cases do not see each other's archives.
        ArchiveParts parts = parts_for(current);
        if (c.edit) c.edit(parts);
        QByteArray archive = build(parts);
        if (c.patch) c.patch(archive);
        const QString path = put_archive(archive);
        expect_refused(path, c.message, c.prefix_only);
        QFile::remove(path);
    }
}

TEST_F(BookBackupServiceTest, ArchiveWithoutManifestOrTooLargeIsRefused) {
    // An otherwise honest archive with no manifest.json.
    expect_refused(put_archive(build(parts_for(snapshot(service.data_dir())), false), "a.zip"), "備份缺少完整性資訊。");
    // A sparse file one byte over the limit: refused before it is read.
    QFile big(put_archive("PK", "big.zip"));
    // resize makes the file one byte over MAX_TOTAL_BYTES without writing its contents. It starts
    // with PK but is refused on size alone.
    ASSERT_TRUE(big.open(QIODevice::ReadWrite) && big.resize(BookBackupService::MAX_TOTAL_BYTES + 1));
    big.close();
    expect_refused(big.fileName(), "備份檔超過安全大小限制。");
}

TEST_F(BookBackupServiceTest, ArchiveOf200DataFilesIsReadAndRestored) {
    // 189 extra files plus the blank book's 11 make 200, the most accepted. The three-digit
    // zero-padded numbers make the names sort in number order.
    for (int i = 0; i < 189; ++i) testenv::write_file(data(QStringLiteral("extra%1.json").arg(i, 3, 10, QChar('0'))), "[]");
    const BackupRecord record = service.create_backup();
    EXPECT_EQ(record.file_count(), 200);
    EXPECT_EQ(service.inspect_backup(record.path()).file_count(), 200);
    const Files before = snapshot(service.data_dir());
    // Removing one file shows that restore brings it back from the 200-member archive.
    QFile::remove(data("extra000.json"));
    service.restore_backup(record.path());
    EXPECT_EQ(snapshot(service.data_dir()), before);
}

TEST_F(BookBackupServiceTest, UnlistedMembersAreIgnoredAndNeverWritten) {
    ArchiveParts parts = parts_for(snapshot(service.data_dir()));
    // Members the manifest does not list, with escaping or absolute names: restore succeeds and
    // writes neither.
    parts.members.append(ZipMemberData{"../escaped.json", "{}"});
    parts.members.append(ZipMemberData{"/tmp/solvane-absolute.json", "{}"});
    const RestoreResult result = service.restore_backup(put_archive(build(parts)));
    EXPECT_FALSE(QFileInfo::exists(root + "/escaped.json"));
    EXPECT_FALSE(QFileInfo::exists(hidden("escaped.json")));
    EXPECT_FALSE(QFileInfo::exists("/tmp/solvane-absolute.json"));
    // data/ holds only the 11 listed files after restore.
    EXPECT_EQ(names_in(service.data_dir()).size(), 11);
    EXPECT_FALSE(result.backup_path().isEmpty());
}

// ---- restoring ----

TEST_F(BookBackupServiceTest, RestorePutsBackExactlyTheArchivedFiles) {
    // A large novel.json makes the archive exercise a member deflated in several pieces.
    testenv::write_file(data("novel.json"), large_novel());
    const BackupRecord record = service.create_backup(QStringLiteral("第一版"));
    const Files archived = snapshot(service.data_dir());
    testenv::write_file(data("novel.json"), R"({"format_version": 1, "novel_title": "改過", "chapters": []})");
    testenv::write_file(data("added.json"), "{}");
    testenv::write_file(data("notes.txt"), "not json");
    const Files replaced = snapshot(service.data_dir());

    const RestoreResult result = service.restore_backup(QString(record.path()));
    EXPECT_EQ(result.backup_path(), record.path());
    EXPECT_EQ(snapshot(service.data_dir()), archived);
    EXPECT_TRUE(result.damaged_files().isEmpty());

    const QString rollback = QFileInfo(result.rollback_path()).fileName();
    EXPECT_EQ(QFileInfo(result.rollback_path()).absolutePath(), service.rollback_dir());
    // The former data is kept in the rollback folder as data_ plus stamp plus 8 hex digits, and
    // holds everything that was replaced, notes.txt included.
    EXPECT_TRUE(QRegularExpression("^data_" + STAMP.pattern() + "_[0-9a-f]{8}$").match(rollback).hasMatch()) << rollback.toStdString();
    EXPECT_EQ(snapshot(result.rollback_path()), replaced);

    const QStringList safety = names_in(service.backup_dir(), QStringLiteral("before_restore_*"));
    ASSERT_EQ(safety.size(), 1);
    EXPECT_EQ(result.safety_backup_path(), service.backup_dir() + "/" + safety.first());
    const BackupRecord safety_record = service.inspect_backup(result.safety_backup_path());
    EXPECT_EQ(safety_record.label(), "還原前自動備份");
    EXPECT_EQ(safety_record.novel_title(), "改過");
    // 12 is the 11 files plus added.json; notes.txt is not .json, so it is not archived.
    EXPECT_EQ(safety_record.file_count(), 12);
    EXPECT_TRUE(names_in(hidden(), QStringLiteral(".book-restore.*")).isEmpty());

    // The safety backup undoes the restore.
    service.restore_backup(result.safety_backup_path());
    // Restoring the safety backup gives the pre-restore data without notes.txt, because restore
    // puts only the archived files in data/.
    Files without_text = replaced;
    without_text.remove("notes.txt");
    EXPECT_EQ(snapshot(service.data_dir()), without_text);
}

// ---- taking over the newest backup's members ----

TEST_F(BookBackupServiceTest, UnchangedFilesKeepTheNewestBackupsMembersAndRestoreExactly) {
    testenv::write_file(data("novel.json"), large_novel());
    // The newest backup deflated at level 1, which a fresh compression never gives: a member taken
    // over shows by its data.
    const QString earlier_path = service.create_backup().path();
    // Re-deflating the whole first backup at level 1 makes any member taken over from it
    // recognizable by its data.
    const QByteArray earlier = at_level(testenv::read_file(earlier_path), 1);
    testenv::write_file(earlier_path, earlier);
    // Made newest so that the next backup takes members over from this archive.
    make_newest(earlier_path);
    // Only characters.json changes, so its member alone must be compressed anew.
    testenv::write_file(data("characters.json"), json_bytes(ordered_json::array({{{"name", "林遠"}}})));

    const BackupRecord reused = service.create_backup(QStringLiteral("沿用"));
    const QByteArray reused_bytes = testenv::read_file(reused.path());
    EXPECT_EQ(deflated_of(reused_bytes, "data/novel.json"), deflated_of(earlier, "data/novel.json"));
    EXPECT_EQ(deflated_of(reused_bytes, "data/world.json"), deflated_of(earlier, "data/world.json"));
    EXPECT_NE(deflated_of(reused_bytes, "data/characters.json"), deflated_of(earlier, "data/characters.json"));
    const qsizetype novel_header = headers_of(reused_bytes, "data/novel.json").second;
    EXPECT_EQ(qFromLittleEndian<quint16>(reused_bytes.constData() + novel_header + 6), 0) << "headers keep the level flags";

    // Restoring it gives back the book byte for byte.
    const Files book = snapshot(service.data_dir());
    testenv::write_file(data("novel.json"), R"({"format_version": 1, "novel_title": "改過", "chapters": []})");
    service.restore_backup(reused.path());
    EXPECT_EQ(snapshot(service.data_dir()), book);

    // Member by member it is the backup made with nothing to take over.
    ASSERT_TRUE(QDir().rename(service.backup_dir(), service.backup_dir() + "_aside"));
    const BackupRecord fresh = service.create_backup(QStringLiteral("沿用"));
    QMap<QString, QByteArray> reused_members = members_of(reused_bytes);
    QMap<QString, QByteArray> fresh_members = members_of(testenv::read_file(fresh.path()));
    // Only the files lists are compared, since backup_id and created_at differ between the two
    // manifests.
    EXPECT_EQ(parse_json(reused_members.take("manifest.json"))["files"], parse_json(fresh_members.take("manifest.json"))["files"]);
    EXPECT_EQ(reused_members, fresh_members);
    EXPECT_EQ(reused_members.size(), 11);
}

// A backup just written is read back without inflating the members it took over, but only while
// each is stored exactly as the deflate data checked against the file's bytes.
TEST_F(BookBackupServiceTest, ReadBackSkipsInflatingOnlyMembersStoredAsTheirCheckedData) {
    testenv::write_file(data("novel.json"), large_novel());
    const QString path = service.create_backup().path();
    const QByteArray good = testenv::read_file(path);
    const QByteArray novel = testenv::read_file(data("novel.json"));
    // CRC-32 of the raw file bytes, the value a ZIP header carries for the member.
    const quint32 crc = static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(novel.constData()), static_cast<uInt>(novel.size())));
    // The known record: the deflate data as checked, the CRC and the raw size of novel.json.
    const ZipDeflatedData checked{deflated_of(good, "data/novel.json"), crc, novel.size()};
    // Data starts after the 30-byte local header and the 15-character name "data/novel.json", with
    // no extra field between them.
    const qsizetype novel_data = headers_of(good, "data/novel.json").second + 30 + 15;
    QByteArray damaged = good;
    // Inverts 64 bytes lying 1000 bytes into novel.json's deflate data.
    for (qsizetype at = novel_data + 1000; at < novel_data + 1064; ++at) damaged[at] = static_cast<char>(~damaged[at]);
    const struct {
        const char* what;
        QByteArray archive;
        ZipDeflatedData known;
        bool valid;
    } cases[] = {
        {"stored as checked", good, checked, true},
        {"stored data damaged after the check", damaged, checked, false},
        {"known data other than stored", good, {raw_deflate(novel, 1), crc, novel.size()}, true},
        {"known record of other bytes", damaged, {deflated_of(damaged, "data/novel.json"), crc ^ 1, novel.size()}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::write_file(path, c.archive);
        // Maps the member's name to the file's digest and its known deflate record.
        const QHash<QString, backup_archive::KnownMember> known{{"data/novel.json", {sha256_hex(novel), c.known}}};
        if (!c.valid) {
            EXPECT_THROW(backup_archive::verify_archive(path, known), RuntimeError);
            continue;
        }
        const backup_archive::VerifiedArchive verified = backup_archive::verify_archive(path, known);
        const auto file = std::find_if(verified.files.cbegin(), verified.files.cend(),
                                       [](const backup_archive::DataFile& f) { return f.name == "novel.json"; });
        ASSERT_NE(file, verified.files.cend());
        EXPECT_EQ(file->sha256, sha256_hex(novel));
    }
}

TEST_F(BookBackupServiceTest, ADamagedOrForeignNewestBackupStillGivesACorrectBackup) {
    testenv::write_file(data("novel.json"), large_novel());
    // Reads the good archive and then deletes it, so that only the planted copy can be taken over
    // from.
    const QString first = service.create_backup().path();
    const QByteArray good = testenv::read_file(first);
    QFile::remove(first);
    const auto [central, local] = headers_of(good, "data/novel.json");
    // 30-byte local header plus the 15-character name gives the start of novel.json's deflate
    // data.
    const qsizetype novel_data = local + 30 + 15;
    const struct {
        const char* what;
        std::function<QByteArray()> archive;
    } cases[] = {
        {"truncated", [&] { return good.left(good.size() / 2); }},
        {"compressed bytes altered", [&] {
             QByteArray a = good;
             for (qsizetype at = novel_data + 1000; at < novel_data + 1064; ++at) a[at] = static_cast<char>(~a[at]);
             return a;
         }},
        {"checksum differs", [&] {
             QByteArray a = good;
             // Flips the low bit of the CRC in both the central header (offset 16) and the local
             // header (offset 14), leaving the data intact.
             qToLittleEndian<quint32>(qFromLittleEndian<quint32>(a.constData() + central + 16) ^ 1, a.data() + central + 16);
             qToLittleEndian<quint32>(qFromLittleEndian<quint32>(a.constData() + local + 14) ^ 1, a.data() + local + 14);
             return a;
         }},
        {"member renamed", [&] {
             QByteArray a = good;
             // "nov3l" has the same length, so novel.json can no longer be found by name.
             rename_member(a, "data/novel.json", "data/nov3l.json");
             return a;
         }},
        {"two members swap names", [&] {
             QByteArray a = good;
             // Three in-place renames through a temporary name of the same length swap the names
             // of two members.
             rename_member(a, "data/world.json", "data/tmp__.json");
             rename_member(a, "data/novel.json", "data/world.json");
             rename_member(a, "data/tmp__.json", "data/novel.json");
             return a;
         }},
        {"not an archive", [] { return QByteArray("PK\x03\x04 nothing more"); }},
    };
    const Files book = snapshot(service.data_dir());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the folder leaves the planted file as the only, and so the newest, archive.
        QDir(service.backup_dir()).removeRecursively();
        const QString planted = put_archive(c.archive(), QStringLiteral("earlier.zip"));
        make_newest(planted);
        const BackupRecord record = service.create_backup();
        QMap<QString, QByteArray> members = members_of(testenv::read_file(record.path()));
        members.remove("manifest.json");
        Files archived;
        // Each member, without manifest.json and its data/ prefix, must equal the book's file.
        for (auto it = members.cbegin(); it != members.cend(); ++it) archived.insert(it.key().mid(5), it.value());
        EXPECT_EQ(archived, book);
        // Changing novel.json and restoring shows the new archive brings the book back.
        testenv::write_file(data("novel.json"), "{}");
        service.restore_backup(record.path());
        EXPECT_EQ(snapshot(service.data_dir()), book);
    }
}

TEST_F(BookBackupServiceTest, RestoreRepairsDamagedDataAndNamesTheDamagedFiles) {
    const BackupRecord record = service.create_backup();
    const Files archived = snapshot(service.data_dir());
    testenv::write_file(data("novel.json"), "{broken");
    // A file starting with a byte-order mark is damaged data, like the broken novel.json.
    testenv::write_file(data("map.json"), "\xEF\xBB\xBF{}");
    // Backing up stops at the first file, which is too large; the damage lies behind it.
    testenv::write_file(data("big.json"), QByteArray(20'000'001, ' '));
    const Files damaged = snapshot(service.data_dir());
    EXPECT_EQ(message_of([&] { service.create_backup(); }), "資料檔過大，無法備份：big.json");

    const RestoreResult result = service.restore_backup(record.path());
    EXPECT_EQ(snapshot(service.data_dir()), archived);
    // Restore proceeds without a safety backup because the current data is damaged. It names the
    // damaged files in name order; big.json is too large but is not listed.
    EXPECT_EQ(result.damaged_files(), QStringList({"map.json", "novel.json"}));
    EXPECT_TRUE(result.safety_backup_path().isEmpty());
    EXPECT_TRUE(names_in(service.backup_dir(), QStringLiteral("before_restore*")).isEmpty());
    // The rollback keeps the whole damaged data, big.json included.
    EXPECT_EQ(snapshot(result.rollback_path()), damaged);
}

TEST_F(BookBackupServiceTest, RestoreStillRefusedWhenTheSafetyBackupFailsForOtherReasons) {
    const BackupRecord record = service.create_backup();
    testenv::write_file(data("huge.json"), QByteArray(20'000'001, ' '));
    const Files before = snapshot(service.data_dir());
    // Nothing here is damaged, so the safety backup's failure stops the restore with that backup's
    // own message.
    EXPECT_EQ(message_of([&] { service.restore_backup(record.path()); }), "資料檔過大，無法備份：huge.json");
    EXPECT_EQ(snapshot(service.data_dir()), before);
    EXPECT_FALSE(QFileInfo::exists(service.rollback_dir()));
    // Files staged before the safety backup failed are removed again.
    EXPECT_TRUE(names_in(hidden(), QStringLiteral(".book-restore.*")).isEmpty()) << "the files staged meanwhile are gone";
}

TEST_F(BookBackupServiceTest, RestoreFailingHalfwayLeavesDataAsItWas) {
    // Renames with the C library and throws when the rename fails, so the cases can fail selected
    // calls.
    const auto rename = [](const QString& source, const QString& target) {
        if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
            throw RuntimeError(QStringLiteral("rename failed"));
    };
    struct Case {
        const char* what;
        std::function<void(int call, const QString& source, const QString& target)> mover;
        QString message;
        QStringList rollback_prefixes;  // what restore_rollbacks holds afterwards
        bool data_in_rollback = false;  // putting back failed: the former data lies in data_*
    };
    const QList<Case> cases = {
        {"setting data aside fails",
         [&](int call, const QString& s, const QString& t) {
             // Call 1 sets data/ aside; failing there leaves data/ untouched and keeps no
             // rollback.
             if (call == 1) throw RuntimeError("Device or resource busy");
             rename(s, t);
         },
         "完整新書還原失敗：Device or resource busy", {}},
        {"moving the staged folder in fails",
         [&](int call, const QString& s, const QString& t) {
             // Call 2 moves the staged folder into data/; when it fails, the former data is
             // expected back in place and no rollback is kept.
             if (call == 2) throw RuntimeError("No space left on device");
             rename(s, t);
         },
         "完整新書還原失敗：No space left on device", {}},
        {"the moved-in folder is no book",
         [&](int call, const QString& s, const QString& t) {
             rename(s, t);
             // After the move, novel.json is broken so the check of the moved-in data fails. That
             // data is kept as failed_restore_ and the former data returns.
             if (call == 2) testenv::write_file(t + "/novel.json", "{");
         },
         "完整新書還原失敗：資料檔無法讀取：novel.json（", {"failed_restore_"}},
        {"putting the former data back fails too",
         [&](int call, const QString& s, const QString& t) {
             // Call 2 fails and the call that would put the former data back fails too, so the
             // former data stays in a data_ rollback and data/ does not exist.
             if (call >= 2) throw RuntimeError(call == 2 ? "first" : "Read-only file system");
             rename(s, t);
         },
         "完整新書還原失敗：Read-only file system", {"data_"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder other;
        BookBackupService local(BookManager::ensure_blank_book_root(other.file("book")));
        const QString archive = local.create_backup().path();
        testenv::write_file(local.data_dir() + "/novel.json", R"({"format_version": 1, "novel_title": "現在", "chapters": []})");
        testenv::write_file(local.data_dir() + "/notes.txt", "kept");
        const Files before = snapshot(local.data_dir());
        int calls = 0;
        // The mover counts calls from 1 for each restore.
        local.set_folder_mover([&](const QString& s, const QString& t) { c.mover(++calls, s, t); });

        const QString message = message_of([&] { local.restore_backup(archive); });
        EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();

        QStringList prefixes;
        // Chops the 19-character stamp, its underscore and the 8 hex digits, so for example a
        // data_ folder name becomes "data_".
        for (const QString& name : names_in(local.rollback_dir())) prefixes << name.chopped(19 + 1 + 8);  // stamp _ hex
        EXPECT_EQ(prefixes, c.rollback_prefixes);
        if (c.data_in_rollback) {
            EXPECT_FALSE(QFileInfo::exists(local.data_dir()));
            EXPECT_EQ(snapshot(local.rollback_dir() + "/" + names_in(local.rollback_dir()).first()), before);
        } else {
            EXPECT_EQ(snapshot(local.data_dir()), before);
        }
        // The safety backup is written before any folder moves, so it stays in every case.
        EXPECT_EQ(names_in(local.backup_dir(), QStringLiteral("before_restore_*")).size(), 1) << "the safety backup stays";
        EXPECT_TRUE(names_in(local.book_root() + "/.solvane", QStringLiteral(".book-restore.*")).isEmpty());
    }
}

TEST_F(BookBackupServiceTest, RestoreFailsWithoutChangeWhenTheRollbackFolderCannotBeMade) {
    const BackupRecord record = service.create_backup();
    testenv::write_file(data("novel.json"), R"({"format_version": 1, "novel_title": "現在", "chapters": []})");
    // A plain file at the rollback folder's path makes creating that folder fail with "File
    // exists", and restore stops before touching data/.
    testenv::write_file(service.rollback_dir(), "a file in the way");
    const Files before = snapshot(service.data_dir());
    EXPECT_EQ(message_of([&] { service.restore_backup(record.path()); }), "完整新書還原失敗：File exists");
    EXPECT_EQ(snapshot(service.data_dir()), before);
    EXPECT_TRUE(names_in(hidden(), QStringLiteral(".book-restore.*")).isEmpty());
}

TEST(BookBackupRestoreTest, RestoreWritesNothingOutOfTheBookThroughALinkedFolder) {
    const struct {
        const char* what;
        const QString& (BookBackupService::*linked)() const;  // the folder that is a link to the outside one
        const char* named_tail;                               // in the message, after that folder's path
    } cases[] = {
        {"restore_rollbacks links out", &BookBackupService::rollback_dir, "/data_"},
        {"book_backups links out (the safety backup would land there)", &BookBackupService::backup_dir, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder place;
        BookBackupService service(BookManager::ensure_blank_book_root(place.file("book"), QStringLiteral("霧中之城")));
        const QString archive = service.create_backup().path();
        testenv::write_file(service.data_dir() + "/novel.json", R"({"format_version": 1, "novel_title": "現在", "chapters": []})");
        const QString outside = place.file("outside");
        // Calls the selected accessor through its member pointer to get the folder to be replaced
        // by a link.
        const QString linked = (service.*c.linked)();
        if (QFileInfo::exists(linked)) {
            ASSERT_TRUE(QDir().rename(linked, outside));  // the archives move out too, named through the link
        } else {
            QDir().mkpath(outside);
        }
        // A link at the service's own path points to the outside folder.
        ASSERT_TRUE(QFile::link(outside, linked));
        const Files outside_before = snapshot(outside);
        const Files before = snapshot(service.data_dir());

        const QString message = message_of([&] { service.restore_backup(archive); });
        // Restore refuses and names the linked path; in the rollback case the path is followed by
        // the data_ folder name it would have made.
        EXPECT_TRUE(message.startsWith(QStringLiteral("完整新書還原失敗：這個路徑指向新書資料夾之外"))) << message.toStdString();
        EXPECT_TRUE(message.contains(linked + c.named_tail)) << message.toStdString();
        EXPECT_EQ(snapshot(service.data_dir()), before);
        EXPECT_EQ(snapshot(outside), outside_before) << "no safety backup nor former data outside the book";
        EXPECT_TRUE(names_in(service.backup_dir(), QStringLiteral("before_restore*")).isEmpty());
        const BookPaths book(service.book_root());
        // No restore journal and no staging folder are left in the book.
        EXPECT_FALSE(QFileInfo::exists(book.restore_journal()));
        EXPECT_TRUE(names_in(book.hidden_dir(), QStringLiteral(".book-restore.*")).isEmpty()) << "no staging folder either";
    }
}

TEST_F(BookBackupServiceTest, AnOpeningDoesNotSettleAnOperationThroughALinkedBackupFolder) {
    // A cascade deletion cut short after its backup, and book_backups now a link out of the book.
    const BookPaths book(root);
    // A backup with the before_cascade_delete prefix, then a journal that records the operation
    // with that archive.
    const QString archive = service.create_backup(QStringLiteral("操作前"), QStringLiteral("before_cascade_delete")).path();
    OperationJournal::begin(book, OperationJournal::CASCADE_DELETE, archive);
    // Changes a data file to leave the book as an interrupted operation would.
    testenv::write_file(data("characters.json"), "[]\n");
    const Files half_written = snapshot(service.data_dir());
    const QByteArray journal = testenv::read_file(book.operation_journal());
    const QString outside = folder.file("outside");
    ASSERT_TRUE(QDir().rename(service.backup_dir(), outside));
    // The backup folder, archive included, moves outside the book and is reached again through a
    // link at its old path.
    ASSERT_TRUE(QFile::link(outside, service.backup_dir()));
    const Files outside_before = snapshot(outside);

    // Opening with the settle callback tries to undo the operation, and gets a notice instead of
    // restoring through the link.
    const OpenedBook opened =
        BookManager::open_book(root, BookOpening{.settle_operation = book_opening::settle_interrupted_operation});
    ASSERT_TRUE(opened.notice);
    EXPECT_EQ(opened.notice->title, QStringLiteral("中斷的操作尚未復原"));
    EXPECT_TRUE(opened.notice->text.contains(QStringLiteral("完整新書還原失敗：這個路徑指向新書資料夾之外（例如經由符號連結），"
                                                            "系統不會在那裡寫入或刪除檔案：") +
                                             service.backup_dir()))
        << opened.notice->text.toStdString();
    EXPECT_EQ(snapshot(outside), outside_before) << "no copy of the book's data outside it";
    // data/ stays half written and the journal is kept byte for byte.
    EXPECT_EQ(snapshot(service.data_dir()), half_written);
    EXPECT_EQ(testenv::read_file(book.operation_journal()), journal);
    EXPECT_TRUE(names_in(hidden(), QStringLiteral(".book-restore.*")).isEmpty());
}

// ---- other tools read our archives ----

TEST_F(BookBackupServiceTest, UnzipAcceptsTheArchive) {
    const QString unzip = QStandardPaths::findExecutable("unzip");
    // The test is skipped, not failed, on machines without unzip.
    if (unzip.isEmpty()) GTEST_SKIP() << "unzip is not installed";
    testenv::write_file(data("novel.json"), large_novel());
    const BackupRecord record = service.create_backup();
    QProcess process;
    // unzip -t checks every member's CRC without extracting anything.
    process.start(unzip, {"-t", record.path()});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().contains("No errors detected"));
}

TEST_F(BookBackupServiceTest, PythonZipfileAcceptsTheArchive) {
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
    testenv::write_file(data("novel.json"), large_novel());
    const BackupRecord record = service.create_backup();
    QProcess process;
    // The script checks that manifest.json comes first, that every member is deflated and that
    // novel.json inflates to over 3,000,000 bytes. testzip returns None when every member reads
    // with a matching CRC, so the exit code is 0 only then.
    process.start(python, {"-c",
                           "import zipfile,sys\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "assert z.namelist()[0] == 'manifest.json'\n"
                           "assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist())\n"
                           "assert len(z.read('data/novel.json')) > 3000000\n"
                           "sys.exit(z.testzip() is not None)",
                           record.path()});
    // Waits up to 30 seconds for the interpreter to finish.
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}
