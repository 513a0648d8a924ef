/*
 * Checks sha256_hex against fixed digests for bytes and for text hashed as UTF-8, and checks that
 * Sha256Hasher fed in pieces matches hashing the whole. It also checks that sha256_file_hex hashes
 * a file's content and throws a RuntimeError with a message for a missing file.
 */
#include "app/common/errors.h"
#include "app/common/hashing.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

namespace {

TEST(Hashing, Sha256KnownDigests) {
    const struct {
        QByteArray bytes;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"中文", "72726d8818f693066ceb69afa364218b692e62ea92b385782363780f47529c21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        EXPECT_EQ(sha256_hex(c.bytes), c.digest);
        EXPECT_EQ(sha256_hex(QString::fromUtf8(c.bytes)), c.digest);  // text is hashed as UTF-8
    }
}

TEST(Hashing, DigestOfPiecesEqualsDigestOfTheWhole) {
    QByteArray whole;
    // Bytes vary with i, so a piece added out of place or twice would change the digest.
    for (quint32 i = 0; i < 300'000; ++i) whole += static_cast<char>(i * 7919u % 251u);
    Sha256Hasher hash;
    // 65 537 is not a multiple of the 64-byte block, so pieces end mid-block. The five pieces
    // start at 0, 65 537, …, 262 148, and the last holds the remaining 37 852 bytes.
    for (qsizetype at = 0; at < whole.size(); at += 65'537) hash.add(QByteArrayView(whole).sliced(at, std::min<qsizetype>(65'537, whole.size() - at)));
    EXPECT_EQ(hash.hex(), sha256_hex(whole));
    Sha256Hasher nothing;
    // A hasher given nothing gives the digest of empty input.
    EXPECT_EQ(nothing.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Hashing, FileDigest) {
    TempFolder folder;
    const QString path = folder.file("a.txt");
    testenv::write_file(path, "abc");
    EXPECT_EQ(sha256_file_hex(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    try {
        sha256_file_hex(folder.file("missing.txt"));
        FAIL() << "hashed a missing file";
    } catch (const RuntimeError& error) {
        EXPECT_FALSE(error.message().isEmpty());
    }
}

}  // namespace
