/*
 * Tests the archive writer build_zip_archive and the reader ZipReader on in-memory archives:
 * members read back whole or in pieces, size limits stop inflation whatever the headers declare,
 * and damaged data is refused. Raw header fields are read and patched at fixed ZIP offsets to fake
 * sizes and checksums. Archives from libzip, and readers such as libzip, plain zlib and the system
 * unzip, cross-check that the piece-wise deflate output is one ordinary stream. The last tests
 * cover taking over earlier deflate data only when it still holds exactly the member's bytes.
 */
#include "app/common/errors.h"
#include "app/common/zip_archive.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>
#include <zip.h>
#include <zlib.h>

namespace {

// Text that compresses like prose and spans several 1 MiB deflate pieces.
QByteArray long_text(qsizetype size) {
    // Paragraph numbers come from multiplying by a constant modulo 100000, so paragraphs vary and
    // the text does not compress as one repeated string.
    QByteArray text;
    text.reserve(size);
    for (quint32 n = 1; text.size() < size; ++n) {
        text += "第" + QByteArray::number(n * 2654435761u % 100000) + "段：風從山那邊吹來，";
        if (n % 7 == 0) text += "\n";
    }
    // Cuts to the exact byte size, which may split the last UTF-8 character; the members are
    // compared as bytes only.
    text.truncate(size);
    return text;
}

// ZIP header fields are little-endian; these read or write them at a byte offset without bounds
// checks.
quint16 u16_at(const QByteArray& bytes, qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }
quint32 u32_at(const QByteArray& bytes, qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }
void put_u32(QByteArray& bytes, qsizetype at, quint32 value) { qToLittleEndian(value, bytes.data() + at); }

// Where the central directory starts (archives without a comment).
qsizetype central_directory(const QByteArray& archive) { return u32_at(archive, archive.size() - 22 + 16); }

// Sets a 32-bit field of the only member in its local header and its central-directory entry.
void set_member_field(QByteArray& archive, qsizetype local_offset, qsizetype central_offset, quint32 value) {
    // The local header of the only member starts at byte 0, so its offset is absolute, while the
    // central offset counts from the central-directory start found in the end record.
    put_u32(archive, local_offset, value);
    put_u32(archive, central_directory(archive) + central_offset, value);
}

// Joins the pieces handed to the callback, so streamed inflation can be compared with read.
QByteArray read_in_pieces(const ZipReader& reader, qint64 index, qint64 max_bytes) {
    QByteArray bytes;
    reader.inflate_into(index, max_bytes, [&](QByteArrayView piece) { bytes.append(piece); });
    return bytes;
}

// The members cover a small file, an empty one, a non-ASCII name in a folder, and one large enough
// for several deflate pieces.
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
            // The limit equals the exact size, so reading must succeed right at the boundary.
            EXPECT_EQ(reader.read(i, members[i].bytes.size()), members[i].bytes);
            EXPECT_EQ(read_in_pieces(reader, i, members[i].bytes.size()), members[i].bytes);
            EXPECT_EQ(reader.inflated_size(i, members[i].bytes.size()), members[i].bytes.size());
        }
        // The local header flags the deflate effort, and UTF-8 only for names that need it.
        EXPECT_EQ(u16_at(archive, 6), level == 1 ? 6 : 0);
        // Compression must at least halve the long prose member, so the members cannot have been
        // stored.
        EXPECT_LT(archive.size(), members[3].bytes.size() / 2);
    }
}

// Bit 11 of the flags marks a UTF-8 name; it sits at offset 6 of the local header and offset 8 of
// the central-directory entry, and both must be set.
TEST(ZipArchive, NamesNeedingUtf8AreFlaggedSo) {
    const QByteArray archive = build_zip_archive({{"資料.txt", "x"}});
    EXPECT_EQ(u16_at(archive, 6) & (1 << 11), 1 << 11);
    const QByteArray central = archive.mid(central_directory(archive));
    EXPECT_EQ(u16_at(central, 8) & (1 << 11), 1 << 11);
}

TEST(ZipArchive, ReadingStopsAtTheLimitWhateverTheSizeDeclared) {
    // 1.2 MB spans more than one 1 MiB deflate piece.
    const QByteArray content = long_text(1'200'000);
    QByteArray archive = build_zip_archive({{"big.txt", content}});
    const qint64 size = content.size();
    {
        const ZipReader reader(archive);
        // One byte under the real size must fail, not return a truncated member.
        EXPECT_THROW(reader.read(0, size - 1), ZipMemberTooLargeError);
        EXPECT_EQ(reader.inflated_size(0, size - 1), size);  // stopped one byte past the limit
        QByteArray handed;
        // inflate_into returns the same count as inflated_size, though the callback received less.
        EXPECT_EQ(reader.inflate_into(0, size - 1, [&](QByteArrayView piece) { handed.append(piece); }), size);
        EXPECT_LT(handed.size(), size) << "nothing past the limit is handed over";
        EXPECT_TRUE(content.startsWith(handed));
    }
    // A member that claims 10 bytes still inflates in full when the limit allows, and is still
    // stopped by a limit below its real size.
    set_member_field(archive, 22, 24, 10);
    const ZipReader lying(archive);
    EXPECT_EQ(lying.entries().first().declared_size, 10);
    // The declared size is not used as a cap, so the full content comes back under the larger
    // limit.
    EXPECT_EQ(lying.read(0, size), content);
    EXPECT_THROW(lying.read(0, size - 1), ZipMemberTooLargeError);
}

TEST(ZipArchive, DamagedMembersAreRefused) {
    const QByteArray content = long_text(2'500'000);
    const QByteArray archive = build_zip_archive({{"big.txt", content}});
    // The offset assumes nothing follows the name in the local header before the data.
    const qsizetype data_start = 30 + 7;  // local header and "big.txt"
    // Offset 18 of the local header holds the compressed size.
    const qint64 compressed = u32_at(archive, 18);
    const struct {
        const char* what;
        std::function<void(QByteArray&)> damage;
    } cases[] = {
        {"checksum differs", [](QByteArray& a) { set_member_field(a, 14, 16, u32_at(a, 14) ^ 1); }},
        {"compressed bytes altered", [&](QByteArray& a) {
             // Inverts 64 bytes in the middle of the deflate data, which either breaks the stream
             // or changes the output.
             for (qsizetype at = data_start + compressed / 2; at < data_start + compressed / 2 + 64; ++at) a[at] = static_cast<char>(~a[at]);
         }},
        {"compressed bytes cut short", [&](QByteArray& a) { set_member_field(a, 18, 20, static_cast<quint32>(compressed / 2)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray damaged = archive;
        c.damage(damaged);
        const ZipReader reader(damaged);
        // Both the whole read and the piece-wise read must throw for every kind of damage.
        EXPECT_THROW(reader.read(0, content.size()), RuntimeError);
        EXPECT_THROW(read_in_pieces(reader, 0, content.size()), RuntimeError);
    }
}

// The member is written uncompressed by libzip, so the reader must handle the stored method as
// well as deflate.
TEST(ZipArchive, StoredMembersOfOtherWritersAreRead) {
    TempFolder folder;
    const QByteArray path = QFile::encodeName(folder.file("stored.zip"));
    const QByteArray content = long_text(300'000);
    int error = 0;
    zip_t* writer = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(writer, nullptr);
    // With no free flag libzip does not take the buffer, and content stays alive until zip_close
    // reads it.
    zip_source_t* source = zip_source_buffer(writer, content.constData(), static_cast<zip_uint64_t>(content.size()), 0);
    ASSERT_GE(zip_file_add(writer, "plain.txt", source, 0), 0);
    ASSERT_EQ(zip_set_file_compression(writer, 0, ZIP_CM_STORE, 0), 0);
    ASSERT_EQ(zip_close(writer), 0);

    const ZipReader reader(testenv::read_file(QString::fromUtf8(path)));
    EXPECT_EQ(reader.read(0, content.size()), content);
    EXPECT_EQ(read_in_pieces(reader, 0, content.size()), content);
    // The size limit holds for stored members too.
    EXPECT_THROW(reader.read(0, content.size() - 1), ZipMemberTooLargeError);
}

// Content as libzip inflates it on its own path (with its CRC check), not through ZipReader.
QByteArray read_with_libzip(const QByteArray& archive, zip_uint64_t index) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.constData(), static_cast<zip_uint64_t>(archive.size()), 0, &error);
    // ZIP_CHECKCONS makes libzip check the archive's consistency on opening; once opened the
    // archive owns the source, so the source is freed here only when opening fails.
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    if (!zip) {
        if (source) zip_source_free(source);
        ADD_FAILURE() << "libzip cannot open the archive";
        return {};
    }
    QByteArray content;
    zip_file_t* file = zip_fopen_index(zip, index, 0);
    char chunk[65536];
    zip_int64_t n = 0;
    while (file && (n = zip_fread(file, chunk, sizeof chunk)) > 0) content.append(chunk, static_cast<qsizetype>(n));
    // Success needs an opened file and a last read of 0; -1 means libzip refused the data.
    EXPECT_TRUE(file != nullptr && n == 0) << "libzip: " << zip_strerror(zip);
    if (file) zip_fclose(file);
    // zip_discard closes the read-only archive without writing anything.
    zip_discard(zip);
    return content;
}

// The member's stored deflate bytes inflated by plain zlib, which must end exactly at the stream's end.
QByteArray inflate_raw(const QByteArray& deflated) {
    z_stream stream{};
    // A negative window size makes zlib read raw deflate with no zlib or gzip wrapper, as ZIP
    // stores it.
    EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    QByteArray content;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.constData()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    int result = Z_OK;
    char chunk[65536];
    // Each round inflates into the whole chunk and keeps what was written; the loop ends at the
    // stream end or on an error.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        content.append(chunk, static_cast<qsizetype>(sizeof chunk - stream.avail_out));
    }
    EXPECT_EQ(result, Z_STREAM_END);
    // Input left over would mean the final block ends before the stored data does.
    EXPECT_EQ(stream.avail_in, 0u) << "bytes left after the final block";
    inflateEnd(&stream);
    return content;
}

QByteArray pseudo_random(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 12345;
    // Keeps the high byte of each step of a 32-bit recurrence: fixed, repeatable bytes that do not
    // compress.
    for (char& c : bytes) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    return bytes;
}

// Large members are deflated in 1 MiB pieces on several threads and joined into one stream: other
// readers must see one ordinary deflated member, whatever falls on a piece boundary.
TEST(ZipArchive, PieceWiseDeflateIsOneOrdinaryStreamForEveryReader) {
    // Matches the 1 MiB piece size named above, so cases can sit exactly on and just past a
    // boundary.
    constexpr qsizetype PIECE = 1 << 20;
    QByteArray han;  // three-byte characters: 1 MiB is no multiple of 3, so pieces split characters
    while (han.size() < 2 * PIECE + 5000) han += "山風吹過長街，燈火一盞盞亮起。";
    const struct {
        const char* what;
        QByteArray content;
    } cases[] = {
        {"empty", {}},
        {"smaller than one piece", "短短一句。"},
        {"exactly one piece", han.left(PIECE)},
        {"one byte past a piece", han.left(PIECE + 1)},
        {"characters split at two boundaries", han},
        {"incompressible, stored blocks", pseudo_random(PIECE + PIECE / 2)},
    };
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The member sits between two others, so a wrongly joined stream or a wrong size would
        // also disturb the member after it.
        const QByteArray archive = build_zip_archive({{"a.txt", "前"}, {"member.txt", c.content}, {"z.txt", "後"}});
        EXPECT_EQ(read_with_libzip(archive, 1), c.content);
        EXPECT_EQ(read_with_libzip(archive, 2), "後");
        const ZipReader reader(archive);
        // The limit is the whole archive size, so it cannot be what refuses the data.
        const std::optional<ZipDeflatedData> stored = reader.deflated_data(1, archive.size());
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(inflate_raw(stored->deflated), c.content);
        // The recorded CRC must equal zlib's CRC-32 of the content.
        EXPECT_EQ(stored->crc, crc32(0, reinterpret_cast<const Bytef*>(c.content.constData()), static_cast<uInt>(c.content.size())));
        // Machines without unzip skip only the external checks.
        if (unzip.isEmpty()) continue;
        // The system's own unzip, when the machine has one: the archive passes its test, and
        // the member comes out byte for byte.
        const QString path = folder.file("pieces.zip");
        testenv::write_file(path, archive);
        QProcess test;
        // -tq tests every member quietly, and a zero exit code means all passed.
        test.start(unzip, {QStringLiteral("-tq"), path});
        ASSERT_TRUE(test.waitForFinished(30000));
        EXPECT_EQ(test.exitCode(), 0) << test.readAllStandardOutput().toStdString();
        QProcess extract;
        // -p writes the member to standard output, compared byte for byte.
        extract.start(unzip, {QStringLiteral("-p"), path, QStringLiteral("member.txt")});
        ASSERT_TRUE(extract.waitForFinished(30000));
        EXPECT_EQ(extract.readAllStandardOutput(), c.content);
    }
}

}  // namespace

namespace {

// The stored deflate data of every member of an archive, in order.
QList<ZipDeflatedData> deflated_members(const QByteArray& archive) {
    const ZipReader reader(archive);
    QList<ZipDeflatedData> found;
    // A missing value is recorded as a failure, and an empty record keeps the list the same length
    // so indexes still line up.
    for (qint64 i = 0; i < reader.member_count(); ++i) {
        const std::optional<ZipDeflatedData> data = reader.deflated_data(i, archive.size());
        EXPECT_TRUE(data.has_value());
        found.append(data.value_or(ZipDeflatedData{}));
    }
    return found;
}

TEST(ZipArchive, EarlierDeflateDataIsTakenOverOnlyWhenItHoldsExactlyTheBytes) {
    const QByteArray novel = long_text(2'300'000);
    const QByteArray notes = "{\"notes\": \"山中的霧\"}\n";
    // Level 1 data, which a fresh compression at level 6 would not give: what is kept shows.
    const QList<ZipDeflatedData> earlier = deflated_members(build_zip_archive({{"novel", novel}, {"notes", notes}}, 1));
    const QList<ZipDeflatedData> fresh = deflated_members(build_zip_archive({{"novel", novel}, {"notes", notes}}, 6));
    // If the two levels gave the same data, keeping and recompressing could not be told apart.
    ASSERT_NE(earlier[0].deflated, fresh[0].deflated);

    QByteArray changed = novel;
    // Same size, so only the bytes reveal the change.
    changed[1'000'000] = 'X';  // same size, other bytes
    // Inverts 16 bytes from the given offset in a copy of the earlier novel data.
    const auto damaged = [&](qsizetype at) {
        ZipDeflatedData data = earlier[0];
        for (qsizetype i = at; i < at + 16; ++i) data.deflated[i] = static_cast<char>(~data.deflated[i]);
        return data;
    };
    // Copies the earlier novel record and applies one edit, so each case differs from it in
    // exactly one way.
    const auto with = [&](std::function<void(ZipDeflatedData&)> edit) {
        ZipDeflatedData data = earlier[0];
        edit(data);
        return data;
    };
    const struct {
        const char* what;
        QByteArray content;
        ZipDeflatedData offered;
        bool kept;
    } cases[] = {
        {"unchanged", novel, earlier[0], true},
        {"content changed, record not", changed, earlier[0], false},
        {"record claims the changed content", changed, with([&](ZipDeflatedData& d) { d.crc = static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(changed.constData()), static_cast<uInt>(changed.size()))); }), false},
        {"data damaged in the middle", novel, damaged(earlier[0].deflated.size() / 2), false},
        {"data cut short", novel, with([](ZipDeflatedData& d) { d.deflated.chop(100); }), false},
        {"data with bytes after its end", novel, with([](ZipDeflatedData& d) { d.deflated.append("junk"); }), false},
        {"data of another member", novel, with([&](ZipDeflatedData& d) { d.deflated = earlier[1].deflated; }), false},
        {"wrong recorded size", novel, with([](ZipDeflatedData& d) { d.size += 1; }), false},
        {"no data at all", novel, with([](ZipDeflatedData& d) { d.deflated.clear(); }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The list starts with a stray entry, so the expected values show it is replaced rather
        // than appended to.
        QList<qsizetype> reused{99};
        const QByteArray archive =
            build_zip_archive({{"novel", c.content, c.offered}, {"notes", notes, earlier[1]}, {"new", "新的"}}, 6, &reused);
        // The notes record is always exact and kept at index 1; the third member is offered
        // nothing and is never listed.
        EXPECT_EQ(reused, c.kept ? QList<qsizetype>({0, 1}) : QList<qsizetype>({1}));
        const ZipReader reader(archive);
        EXPECT_EQ(reader.read(0, c.content.size()), c.content);
        EXPECT_EQ(reader.read(1, notes.size()), notes);
        EXPECT_EQ(reader.read(2, 100), "新的");
        const QList<ZipDeflatedData> written = deflated_members(archive);
        // A refused offer must leave exactly what a fresh archive with default arguments writes
        // for the same content.
        EXPECT_EQ(written[0].deflated, c.kept ? earlier[0].deflated : deflated_members(build_zip_archive({{"x", c.content}}))[0].deflated);
        EXPECT_EQ(written[1].deflated, earlier[1].deflated);
        // The headers record the content, whichever data it has.
        EXPECT_EQ(written[0].size, c.content.size());
        EXPECT_EQ(written[0].crc, crc32(0, reinterpret_cast<const Bytef*>(c.content.constData()), static_cast<uInt>(c.content.size())));
    }
}

// Members stored without compression must give no deflate data to take over.
TEST(ZipArchive, DeflatedDataIsGivenOnlyForPlainDeflatedMembers) {
    TempFolder folder;
    const QByteArray path = QFile::encodeName(folder.file("stored.zip"));
    int error = 0;
    zip_t* writer = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(writer, nullptr);
    const QByteArray content = long_text(10'000);
    zip_source_t* source = zip_source_buffer(writer, content.constData(), static_cast<zip_uint64_t>(content.size()), 0);
    ASSERT_GE(zip_file_add(writer, "plain.txt", source, 0), 0);
    ASSERT_EQ(zip_set_file_compression(writer, 0, ZIP_CM_STORE, 0), 0);
    ASSERT_EQ(zip_close(writer), 0);
    EXPECT_FALSE(ZipReader(testenv::read_file(QString::fromUtf8(path))).deflated_data(0, 1'000'000).has_value());

    const QByteArray deflated = build_zip_archive({{"a.txt", content}});
    const ZipReader reader(deflated);
    EXPECT_TRUE(reader.deflated_data(0, 1'000'000).has_value());
    // With a limit of 10 bytes the compressed data is too large, and no value is given rather than
    // a cut one.
    EXPECT_FALSE(reader.deflated_data(0, 10).has_value()) << "more compressed bytes than allowed";
}

}  // namespace
