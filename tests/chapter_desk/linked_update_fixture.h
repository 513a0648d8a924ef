#pragma once
// A small temporary book for the chapter linked update: a cast, a map, world entries of the kinds
// the sentence rules read, two foreshadows and one chapter whose text the test writes; with helpers
// to find candidates by title and to compare the data folder's bytes.
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_linked_update_coordinator.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringList>

class LinkedUpdateBookTest : public ::testing::Test {
public:
    static inline const QString CHAPTER_ID = QStringLiteral("c0000000000000000000000000000001");
    static inline const QString CHAPTER_TITLE = QStringLiteral("第一章");
    static inline const QString OLD = testenv::OLD_TIME;

    TempFolder folder;
    QString root;
    BookPaths paths{QString()};

    void SetUp() override;

    // The chapter (CHAPTER_ID) with this text, saved alone in novel.json.
    void write_chapter(const QString& content, const QString& updated_at = testenv::OLD_TIME);
    // Saves the stores of the fixture book: 林青 (alias 青兒、阿青), 王五; the map's 北城; the world's
    // 青鋒劍 (item), 烈焰掌 (skill, used by 王五), 小白 (pet, level 三級), 南山 (location); the
    // foreshadows 玉佩之謎 (planned) and 古井 (planted).
    void write_fixture_stores();

    // The report's candidate of this title; fails the test when there is not exactly one.
    static const LinkedUpdateCandidate& candidate(const LinkedUpdateReport& report, const QString& title);
    static bool has_title(const LinkedUpdateReport& report, const QString& title);
    static QStringList titles(const LinkedUpdateReport& report);
    static QStringList ids_of(const LinkedUpdateReport& report, const QStringList& titles);

    // Every file of data/, by name.
    testenv::Files data_files() const { return testenv::files_under(paths.data_dir()); }
    // The same without the growth log (which a failed apply adds its error record to).
    testenv::Files data_files_but_growth() const;
    QStringList backups(const QString& prefix) const;
};
