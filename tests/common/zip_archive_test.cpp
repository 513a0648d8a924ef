#include "app/common/errors.h"
#include "app/common/zip_archive.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>
#include <zip.h>

namespace {

// Text that compresses like prose and spans several 1 MiB deflate pieces.
QByteArray long_text(qsizetype size) {
    QByteArray text;
    text.reserve(size);
    for (quint32 n = 1; text.size() < size; ++n) {
        text += "第" + QByteArray::number(n * 2654435761u % 100000) + "段：風從山那邊吹來，";
        if (n % 7 == 0) text += "\n";
    }
    text.truncate(size);
    return text;
}

quint16 u16_at(const QByteArray& bytes, qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }
quint32 u32_at(const QByteArray& bytes, qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }
void put_u32(QByteArray& bytes, qsizetype at, quint32 value) { qToLittleEndian(value, bytes.data() + at); }

// Where the central directory starts (archives without a comment).
qsizetype central_directory(const QByteArray& archive) { return u32_at(archive, archive.size() - 22 + 16); }

// Sets a 32-bit field of the only member in its local header and its central-directory entry.
void set_member_field(QByteArray& archive, qsizetype local_offset, qsizetype central_offset, quint32 value) {
    put_u32(archive, local_offset, value);
    put_u32(archive, central_directory(archive) + central_offset, value);
}

QByteArray read_in_pieces(const ZipReader& reader, qint64 index, qint64 max_bytes) {
    QByteArray bytes;
    reader.inflate_into(index, max_bytes, [&](QByteArrayView piece) { bytes.append(piece); });
    return bytes;
}

TEST(ZipArchive, MembersReadBackAsWritten) {
    const QList<ZipMemberData> members = {
        {"manifest.json", "{\"a\": 1}\n"},
        {"empty.txt", ""},
        {"資料/說明.txt", "中文內容"},
        {"data/novel.json", long_text(3'500'000)},
    };
    for (const int level : {1, 6}) {
        SCOPED_TRACE(level);
        const QByteArray archive = build_zip_archive(members, level);
        const ZipReader reader(archive);
        const QList<ZipEntryInfo> entries = reader.entries();
        ASSERT_EQ(entries.size(), members.size());
        for (qsizetype i = 0; i < members.size(); ++i) {
            SCOPED_TRACE(members[i].name.toStdString());
            EXPECT_EQ(entries[i].name, members[i].name);
            EXPECT_EQ(entries[i].declared_size, members[i].bytes.size());
            EXPECT_FALSE(entries[i].is_symlink || entries[i].is_directory);
            EXPECT_EQ(reader.read(i, members[i].bytes.size()), members[i].bytes);
            EXPECT_EQ(read_in_pieces(reader, i, members[i].bytes.size()), members[i].bytes);
            EXPECT_EQ(reader.inflated_size(i, members[i].bytes.size()), members[i].bytes.size());
        }
        // The local header flags the deflate effort, and UTF-8 only for names that need it.
        EXPECT_EQ(u16_at(archive, 6), level == 1 ? 6 : 0);
        EXPECT_LT(archive.size(), members[3].bytes.size() / 2);
    }
}

TEST(ZipArchive, NamesNeedingUtf8AreFlaggedSo) {
    const QByteArray archive = build_zip_archive({{"資料.txt", "x"}});
    EXPECT_EQ(u16_at(archive, 6) & (1 << 11), 1 << 11);
    const QByteArray central = archive.mid(central_directory(archive));
    EXPECT_EQ(u16_at(central, 8) & (1 << 11), 1 << 11);
}

TEST(ZipArchive, ReadingStopsAtTheLimitWhateverTheSizeDeclared) {
    const QByteArray content = long_text(1'200'000);
    QByteArray archive = build_zip_archive({{"big.txt", content}});
    const qint64 size = content.size();
    {
        const ZipReader reader(archive);
        EXPECT_THROW(reader.read(0, size - 1), ZipMemberTooLargeError);
        EXPECT_EQ(reader.inflated_size(0, size - 1), size);  // stopped one byte past the limit
        QByteArray handed;
        EXPECT_EQ(reader.inflate_into(0, size - 1, [&](QByteArrayView piece) { handed.append(piece); }), size);
        EXPECT_LT(handed.size(), size) << "nothing past the limit is handed over";
        EXPECT_TRUE(content.startsWith(handed));
    }
    // A member that claims 10 bytes still inflates in full when the limit allows, and is still
    // stopped by a limit below its real size.
    set_member_field(archive, 22, 24, 10);
    const ZipReader lying(archive);
    EXPECT_EQ(lying.entries().first().declared_size, 10);
    EXPECT_EQ(lying.read(0, size), content);
    EXPECT_THROW(lying.read(0, size - 1), ZipMemberTooLargeError);
}

TEST(ZipArchive, DamagedMembersAreRefused) {
    const QByteArray content = long_text(2'500'000);
    const QByteArray archive = build_zip_archive({{"big.txt", content}});
    const qsizetype data_start = 30 + 7;  // local header and "big.txt"
    const qint64 compressed = u32_at(archive, 18);
    const struct {
        const char* what;
        std::function<void(QByteArray&)> damage;
    } cases[] = {
        {"checksum differs", [](QByteArray& a) { set_member_field(a, 14, 16, u32_at(a, 14) ^ 1); }},
        {"compressed bytes altered", [&](QByteArray& a) {
             for (qsizetype at = data_start + compressed / 2; at < data_start + compressed / 2 + 64; ++at) a[at] = static_cast<char>(~a[at]);
         }},
        {"compressed bytes cut short", [&](QByteArray& a) { set_member_field(a, 18, 20, static_cast<quint32>(compressed / 2)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray damaged = archive;
        c.damage(damaged);
        const ZipReader reader(damaged);
        EXPECT_THROW(reader.read(0, content.size()), RuntimeError);
        EXPECT_THROW(read_in_pieces(reader, 0, content.size()), RuntimeError);
    }
}

TEST(ZipArchive, StoredMembersOfOtherWritersAreRead) {
    TempFolder folder;
    const QByteArray path = QFile::encodeName(folder.file("stored.zip"));
    const QByteArray content = long_text(300'000);
    int error = 0;
    zip_t* writer = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(writer, nullptr);
    zip_source_t* source = zip_source_buffer(writer, content.constData(), static_cast<zip_uint64_t>(content.size()), 0);
    ASSERT_GE(zip_file_add(writer, "plain.txt", source, 0), 0);
    ASSERT_EQ(zip_set_file_compression(writer, 0, ZIP_CM_STORE, 0), 0);
    ASSERT_EQ(zip_close(writer), 0);

    const ZipReader reader(testenv::read_file(QString::fromUtf8(path)));
    EXPECT_EQ(reader.read(0, content.size()), content);
    EXPECT_EQ(read_in_pieces(reader, 0, content.size()), content);
    EXPECT_THROW(reader.read(0, content.size() - 1), ZipMemberTooLargeError);
}

}  // namespace
