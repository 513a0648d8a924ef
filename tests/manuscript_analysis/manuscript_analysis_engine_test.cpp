// The analysis engine's fixed tables and the digest of the book's story data that an import
// compares before it writes.
#include "app/manuscript_analysis/manuscript_analysis_engine.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/hashing.h"
#include "tests/common/qstring_printer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Engine = ManuscriptAnalysisEngine;

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(ManuscriptAnalysisEngine, UnknownDepthIsStandard) {
    EXPECT_EQ(Engine::depth(QStringLiteral("quick")).max_chars, 45000);
    EXPECT_EQ(Engine::depth(QStringLiteral("complete")).chunk_chars, 18000);
    EXPECT_EQ(Engine::depth(QStringLiteral("deep")).key, QStringLiteral("standard"));
    EXPECT_EQ(Engine::depth(QString()).max_chunks, 7);
}

// Each file's name and then its bytes, in the fixed order; a missing file adds its name only.
TEST(ManuscriptAnalysisEngine, StateDigestCoversNamesAndBytesInOrder) {
    QTemporaryDir book;
    const BookPaths paths(book.path());
    ASSERT_TRUE(QDir().mkpath(paths.data_dir()));
    write(paths.data_file(QStringLiteral("novel.json")), "{\"title\": \"甲\"}");
    write(paths.data_file(QStringLiteral("entity_links.json")), "[]");
    write(paths.data_file(QStringLiteral("story_events.json")), "not a guarded file");
    const QString expected = sha256_hex(QByteArray("characters.jsonnovel.json{\"title\": \"甲\"}world.jsoncustom_categories.json"
                                                   "map.jsoncharacter_relations.jsonentity_links.json[]"));
    EXPECT_EQ(Engine::project_state_digest(book.path()), expected);

    // One byte more in one store, or a store going missing, changes it.
    write(paths.data_file(QStringLiteral("entity_links.json")), "[] ");
    EXPECT_NE(Engine::project_state_digest(book.path()), expected);
    write(paths.data_file(QStringLiteral("entity_links.json")), "[]");
    EXPECT_EQ(Engine::project_state_digest(book.path()), expected);
    ASSERT_TRUE(QFile::remove(paths.data_file(QStringLiteral("novel.json"))));
    EXPECT_NE(Engine::project_state_digest(book.path()), expected);
}

TEST(ManuscriptAnalysisEngine, StateDigestRefusesAStoreItCannotRead) {
    QTemporaryDir book;
    const BookPaths paths(book.path());
    // A folder where a store should be: it exists and cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(paths.data_file(QStringLiteral("world.json"))));
    EXPECT_THROW(Engine::project_state_digest(book.path()), RuntimeError);
}

}  // namespace
