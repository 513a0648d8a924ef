/*
 * These tests check how StoryDesignRepository loads and saves a book's story design file. They
 * cover missing and blank files, the exact bytes a save writes and a byte-equal round trip, time
 * stamps, text cleaning, the byte limit, count and id rules with their order, messages for bad
 * files, failed writes, link resolution, updates from several threads, and updates that throw.
 * Each test gets a fresh temporary book folder and a repository on its story-design path. The
 * fixture helpers read the file's bytes, overwrite it, and list the data folder. Most checks
 * compare bytes or that listing, to prove a failure neither changes the old file nor leaves a
 * stray file behind.
 */
#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/json_store.h"
#include "app/story_design/story_design_repository.h"
#include "tests/story_design/story_design_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using story_design_test::beat;
using story_design_test::foreshadow;
using story_design_test::OLD_TIME;

namespace {

// Passes only if the callable throws RuntimeError whose message equals the given text exactly. The
// QString is turned into std::string first, so the Chinese messages are compared byte for byte.
testing::Matcher<std::function<void()>> fails_with(const QString& message) {
    return testing::ThrowsMessage<RuntimeError>(testing::StrEq(message.toStdString()));
}

// Like fails_with, but checks only the start of the message. It is used where the rest of the text
// comes from the parser or the file system and so is not fixed.
testing::Matcher<std::function<void()>> fails_starting(const QString& prefix) {
    return testing::ThrowsMessage<RuntimeError>(testing::StartsWith(prefix.toStdString()));
}

// These are the exact messages the repository must give. The two limit texts mention 500, so the
// tests use 501 items to trip a limit and 500 to stay within it.
const QString TOO_LARGE = QStringLiteral("故事設計資料超過安全大小限制。");
const QString READ_PREFIX = QStringLiteral("無法讀取故事設計資料：");
const QString SAVE_PREFIX = QStringLiteral("無法儲存故事設計資料：");
const QString BEAT_LIMIT = QStringLiteral("大綱節點最多只能保存 500 筆。");
const QString FORESHADOW_LIMIT = QStringLiteral("伏筆最多只能保存 500 筆。");
const QString REPEATED_BEAT = QStringLiteral("大綱節點含有重複識別碼。");
const QString REPEATED_FORESHADOW = QStringLiteral("伏筆資料含有重複識別碼。");

// The exact file of a small design: key order, indentation, non-ASCII kept, one final line feed.
const char* const SMALL_FILE = R"({
  "format_version": 1,
  "blueprint": {
    "genre": "奇幻",
    "target_reader": "",
    "premise": "",
    "theme": "",
    "core_conflict": "",
    "opening": "",
    "climax": "",
    "ending": "",
    "timeline_rules": "",
    "constraints": "",
    "notes": ""
  },
  "style": {
    "viewpoint": "",
    "tense": "",
    "tone": "冷峻",
    "vocabulary": "",
    "sentence_rhythm": "",
    "pace": "",
    "description_focus": "",
    "dialogue_style": "",
    "emotional_intensity": "",
    "humor_style": "",
    "forbidden": "",
    "custom_rules": ""
  },
  "beats": [
    {
      "title": "相遇",
      "act": "",
      "chapter_ref": "",
      "purpose": "",
      "conflict": "",
      "turning_point": "",
      "outcome": "",
      "related_entities": "",
      "notes": "",
      "order": 2,
      "beat_id": "b1",
      "created_at": "2020-01-01T00:00:00+00:00",
      "updated_at": "2020-01-01T00:00:00+00:00"
    }
  ],
  "foreshadows": [
    {
      "title": "玉佩",
      "setup": "",
      "planted_chapter": "",
      "clues": "",
      "payoff_plan": "",
      "payoff_chapter": "",
      "related_entities": "",
      "notes": "",
      "status": "planned",
      "importance": 3,
      "item_id": "f1",
      "created_at": "2020-01-01T00:00:00+00:00",
      "updated_at": "2020-01-01T00:00:00+00:00"
    }
  ]
}
)";

// Builds in memory the same design that SMALL_FILE spells out: only genre and tone are set, with
// one beat b1 of order 2 and one foreshadow f1. The byte comparison with SMALL_FILE relies on the
// fixture helpers beat and foreshadow for every other field, the time stamps included.
StoryDesignDocument small_design() {
    StoryDesignDocument document;
    StoryBlueprint::Init blueprint;
    blueprint.genre = QStringLiteral("奇幻");
    document.blueprint = StoryBlueprint(blueprint);
    StyleProfile::Init style;
    style.tone = QStringLiteral("冷峻");
    document.style = StyleProfile(style);
    document.beats = {beat(QStringLiteral("相遇"), QStringLiteral("b1"), 2)};
    document.foreshadows = {foreshadow(QStringLiteral("玉佩"), QStringLiteral("f1"))};
    return document;
}

// A stored file of `beats` beats and `foreshadows` foreshadows, written compactly (as no writer of
// ours would), with the given id for every beat when `beat_id` is set.
QByteArray raw_design(int beats, int foreshadows, const char* beat_id = nullptr) {
    // ordered_json keeps keys in insertion order. Each item carries only a title and an id, so
    // every other field must come from the loader's defaults. Ids are 'b' or 'f' plus the index,
    // for example b0, b1. raw_design(2, 0, "same") gives two beats that are both "same".
    ordered_json data = ordered_json::object();
    data["beats"] = ordered_json::array();
    for (int i = 0; i < beats; ++i)
        data["beats"].push_back({{"title", "節點"}, {"beat_id", beat_id ? std::string(beat_id) : 'b' + std::to_string(i)}});
    data["foreshadows"] = ordered_json::array();
    for (int i = 0; i < foreshadows; ++i) data["foreshadows"].push_back({{"title", "伏筆"}, {"item_id", 'f' + std::to_string(i)}});
    return QByteArray::fromStdString(data.dump());
}

class StoryDesignRepositoryTest : public ::testing::Test {
protected:
    TempFolder book;
    // Members initialize in declaration order, so path is computed before repository{path} uses
    // it. Declaring path after repository would build the repository from an empty string.
    QString path = BookPaths(book.path()).story_design();
    StoryDesignRepository repository{path};

    QByteArray bytes() const { return testenv::read_file(path); }
    void store(const QByteArray& content) const { testenv::write_file(path, content); }
    QStringList data_folder() const {
        // QDir::Hidden makes a leftover hidden temporary file from an aborted write show up in the
        // listing. Sorting by name keeps the comparison stable.
        return QDir(BookPaths(book.path()).data_dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

}  // namespace

// A missing file loads as an empty design and does not create the data folder. A file holding only
// empty sections loads equal to a default document and is not rewritten, so its bytes stay as
// stored.
TEST_F(StoryDesignRepositoryTest, MissingFileAndBlankBookFileReadAsAnEmptyDesign) {
    const StoryDesignDocument missing = repository.load();
    EXPECT_TRUE(missing.beats.isEmpty());
    EXPECT_EQ(missing.to_context(), "");
    EXPECT_FALSE(QFileInfo::exists(BookPaths(book.path()).data_dir()));

    const QByteArray blank = R"({"format_version": 1, "blueprint": {}, "style": {}, "beats": [], "foreshadows": []})";
    store(blank);
    const StoryDesignDocument read = repository.load();
    EXPECT_EQ(read.to_dict(), StoryDesignDocument().to_dict());
    EXPECT_EQ(read.to_context(), "");
    EXPECT_EQ(bytes(), blank);
}

// Saving what was just loaded must reproduce SMALL_FILE byte for byte, so the encoding is
// deterministic. After each save, only the design file sits in the data folder.
TEST_F(StoryDesignRepositoryTest, SaveWritesTheExactFileAndSavingWhatWasLoadedGivesTheSameBytes) {
    repository.save(small_design());
    EXPECT_EQ(bytes(), QByteArray(SMALL_FILE));
    EXPECT_EQ(data_folder(), QStringList{BookPaths::STORY_DESIGN_FILE});

    const StoryDesignDocument loaded = repository.load();
    EXPECT_EQ(loaded.to_dict(), small_design().to_dict());
    repository.save(loaded);
    EXPECT_EQ(bytes(), QByteArray(SMALL_FILE));
}

// Time strings already stored are kept verbatim, even ones that are not timestamps, such as "昨天".
// Missing times are filled in memory at load. The next save writes the filled values, so the
// second load returns the same stamp.
TEST_F(StoryDesignRepositoryTest, TimesFilledOnReadingAreWrittenByTheNextSaveAndStoredOnesStay) {
    store(R"({"beats": [{"title": "甲", "beat_id": "b1", "created_at": "昨天", "updated_at": "2020/1/1"}],
              "foreshadows": [{"title": "乙", "item_id": "f1"}]})");
    const StoryDesignDocument first = repository.load();
    const QString filled = first.foreshadows.front().created_at;
    EXPECT_FALSE(filled.isEmpty());
    repository.save(first);
    const StoryDesignDocument second = repository.load();
    EXPECT_EQ(second.beats.front().created_at, "昨天");
    EXPECT_EQ(second.beats.front().updated_at, "2020/1/1");
    EXPECT_EQ(second.foreshadows.front().created_at, filled);
    EXPECT_EQ(second.to_dict(), first.to_dict());
}

// A stored text is cleaned once, as the same text given in code: a cut that ends in white space
// keeps it, on the one-pass reader and on the general parse alike.
TEST_F(StoryDesignRepositoryTest, StoredTextsAreCleanedOnceAsInCode) {
    // The string is 19999 'x', a space and 'y', which is 20001 characters. Building a PlotBeat
    // cuts it to 20000 characters, leaving the trailing space. The ASSERT shows the space survives
    // the cut, and the loop checks that loading gives the same single-cleaned text rather than
    // trimming again.
    const std::string stored = std::string(19999, 'x') + " y";
    PlotBeat::Init made;
    made.title = QStringLiteral("節點");
    made.purpose = QString::fromStdString(stored);
    const QString kept = PlotBeat(made).purpose;
    ASSERT_EQ(kept, QString(19999, QChar(u'x')) + QStringLiteral(" "));
    const struct {
        const char* reader;
        const char* beat_id;  // an empty id leaves the file to the general parse
    } cases[] = {{"one-pass reader", "b1"}, {"general parse", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        ordered_json data = ordered_json::object();
        data["blueprint"] = {{"theme", stored}};
        data["style"] = {{"tone", stored}};
        data["beats"] = ordered_json::array(
            {{{"title", "節點"}, {"purpose", stored}, {"beat_id", c.beat_id}, {"created_at", "T"}, {"updated_at", "T"}}});
        data["foreshadows"] = ordered_json::array(
            {{{"title", "伏筆"}, {"notes", stored}, {"item_id", "f1"}, {"created_at", "T"}, {"updated_at", "T"}}});
        store(QByteArray::fromStdString(data.dump()));
        const StoryDesignDocument read = repository.load();
        EXPECT_EQ(read.blueprint.theme, kept);
        EXPECT_EQ(read.style.tone, kept);
        EXPECT_EQ(read.beats.front().purpose, kept);
        EXPECT_EQ(read.foreshadows.front().notes, kept);
    }
}

TEST_F(StoryDesignRepositoryTest, TheByteLimitHoldsForReadingAndWriting) {
    // A valid file padded with white space to exactly the limit loads.
    QByteArray exact = R"({"beats": [{"title": "甲", "beat_id": "b1"}]})";
    // The padding brings the file to exactly MAX_FILE_BYTES, and it still loads. One more byte
    // gives TOO_LARGE, so the limit is inclusive.
    exact.append(QByteArray(StoryDesignRepository::MAX_FILE_BYTES - exact.size(), ' '));
    store(exact);
    EXPECT_EQ(repository.load().beats.size(), 1);
    store(exact + ' ');
    EXPECT_THAT([&] { repository.load(); }, fails_with(TOO_LARGE));

    // An encoding over the limit is refused before anything is written.
    repository.save(small_design());
    StoryDesignDocument large;
    // '長' is 3 bytes in UTF-8, so each field is 60,000 bytes and the whole is 6,000,000 bytes. The
    // test expects that to exceed the limit.
    for (int i = 0; i < 25; ++i) {  // 25 × 4 × 60,000 bytes of text
        PlotBeat::Init init;
        init.title = QStringLiteral("節點%1").arg(i);
        init.purpose = QString(20000, QChar(u'長'));
        init.conflict = init.purpose;
        init.outcome = init.purpose;
        init.notes = init.purpose;
        large.beats.append(PlotBeat(init));
    }
    EXPECT_THAT([&] { repository.save(large); }, fails_with(TOO_LARGE));
    // The refused save leaves the earlier file byte-identical and no temporary file beside it.
    EXPECT_EQ(bytes(), QByteArray(SMALL_FILE));
    EXPECT_EQ(data_folder(), QStringList{BookPaths::STORY_DESIGN_FILE});
}

TEST_F(StoryDesignRepositoryTest, CountAndIdRulesHoldForLoadAndSaveInTheirOrder) {
    struct Case {
        const char* what;
        QByteArray stored;
        QString message;
    };
    // The cases fix the order of the checks: the beat count before the foreshadow count, and a
    // count before duplicate ids. The last case shows ids are compared after trimming white space,
    // so "x" and " x " clash.
    const QList<Case> cases = {
        {"501 beats", raw_design(501, 0), BEAT_LIMIT},
        {"501 foreshadows", raw_design(0, 501), FORESHADOW_LIMIT},
        {"too many beats is told before too many foreshadows", raw_design(501, 501), BEAT_LIMIT},
        {"repeated beat ids", raw_design(2, 0, "same"), REPEATED_BEAT},
        {"too many beats is told before a repeated id", raw_design(501, 0, "same"), BEAT_LIMIT},
        {"repeated foreshadow ids",
         R"({"foreshadows": [{"title": "甲", "item_id": "x"}, {"title": "乙", "item_id": " x "}]})", REPEATED_FORESHADOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store(c.stored);
        EXPECT_THAT([&] { repository.load(); }, fails_with(c.message));
        // A refused load never rewrites the stored file.
        EXPECT_EQ(bytes(), c.stored);
    }

    // The same documents, built in memory, are refused on saving and the old file stays.
    repository.save(small_design());
    StoryDesignDocument document = small_design();
    // The 1 beat from small_design plus 500 gives 501 beats.
    for (int i = 0; i < 500; ++i) document.beats.append(beat(QStringLiteral("節點"), QStringLiteral("n%1").arg(i)));
    EXPECT_THAT([&] { repository.save(document); }, fails_with(BEAT_LIMIT));
    document = small_design();
    // This appends a second foreshadow whose id repeats the existing f1.
    document.foreshadows.append(foreshadow(QStringLiteral("二"), QStringLiteral("f1")));
    EXPECT_THAT([&] { repository.save(document); }, fails_with(REPEATED_FORESHADOW));
    document = small_design();
    document.beats.append(beat(QStringLiteral("二"), QStringLiteral("b1")));
    EXPECT_THAT([&] { repository.save(document); }, fails_with(REPEATED_BEAT));
    EXPECT_EQ(bytes(), QByteArray(SMALL_FILE));

    // Exactly at the limits, and a beat sharing its id with a foreshadow, are fine.
    store(raw_design(500, 500));
    EXPECT_EQ(repository.load().foreshadows.size(), 500);
    document = small_design();
    document.foreshadows.front().item_id = QStringLiteral("b1");
    repository.save(document);
    EXPECT_EQ(repository.load().foreshadows.front().item_id, "b1");
}

TEST_F(StoryDesignRepositoryTest, BadFilesGiveTheStoreMessageAndStayUnchanged) {
    struct Case {
        const char* what;
        QByteArray stored;
        QString message;  // the whole message, or only its start when `prefix_only`
        bool prefix_only = false;
    };
    const QList<Case> cases = {
        {"top level a list", R"([{"title": "甲"}])", READ_PREFIX + "故事設計資料格式不正確。"},
        {"top level a text", R"("故事")", READ_PREFIX + "故事設計資料格式不正確。"},
        {"top level null", "null", READ_PREFIX + "故事設計資料格式不正確。"},
        {"beats null", R"({"beats": null})", READ_PREFIX + "大綱與伏筆資料必須是清單。"},
        {"foreshadows a text", R"({"foreshadows": "伏筆"})", READ_PREFIX + "大綱與伏筆資料必須是清單。"},
        {"beat without a title", R"({"beats": [{"order": 2}]})", READ_PREFIX + "大綱節點名稱不可空白。"},
        {"foreshadow with a blank title", R"({"foreshadows": [{"title": "\u3000 "}]})", READ_PREFIX + "伏筆名稱不可空白。"},
        {"beat that is a number", R"({"beats": [1]})", READ_PREFIX + "大綱節點格式不正確。"},
        {"order that is no number", R"({"beats": [{"title": "甲", "order": "第一"}]})", READ_PREFIX + "大綱節點順序必須是整數。"},
        {"importance that is a list", R"({"foreshadows": [{"title": "甲", "importance": [3]}]})",
         READ_PREFIX + "伏筆重要度必須是整數。"},
        {"syntax error", R"({"beats": [)", READ_PREFIX, true},
        {"empty file", "", READ_PREFIX, true},
        {"byte-order mark", "\xEF\xBB\xBF{}", READ_PREFIX, true},
        {"bytes that are not UTF-8", "{\"blueprint\": {\"genre\": \"\xB0\xAB\"}}", READ_PREFIX, true},
        {"deep nesting in a text field", "{\"beats\": [{\"title\": " + QByteArray(200000, '[') + QByteArray(200000, ']') + "}]}",
         READ_PREFIX, true},
        {"deep nesting at the top", QByteArray(200000, '[') + QByteArray(200000, ']'), READ_PREFIX, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store(c.stored);
        EXPECT_THAT([&] { repository.load(); }, c.prefix_only ? fails_starting(c.message) : fails_with(c.message));
        EXPECT_EQ(bytes(), c.stored);
        EXPECT_EQ(data_folder(), QStringList{BookPaths::STORY_DESIGN_FILE});
    }

    // Nulls where numbers belong read as the defaults.
    store(R"({"beats": [{"title": "甲", "order": null}], "foreshadows": [{"title": "乙", "importance": null}]})");
    const StoryDesignDocument read = repository.load();
    EXPECT_EQ(read.beats.front().order, 1);
    EXPECT_EQ(read.foreshadows.front().importance, 3);
}

TEST_F(StoryDesignRepositoryTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    repository.save(small_design());
    StoryDesignDocument bigger = small_design();
    for (int i = 0; i < 20; ++i) bigger.beats.append(beat(QStringLiteral("節點%1").arg(i), QStringLiteral("n%1").arg(i)));
    {
        // The limit is the small file's length plus 64 bytes. The first save already fits, but the
        // encoding with twenty extra beats cannot be written in full. The test expects that to
        // surface as a save error while the old file stays.
        ScopedFileSizeLimit limit(static_cast<rlim_t>(qstrlen(SMALL_FILE) + 64));
        EXPECT_THAT([&] { repository.save(bigger); }, fails_starting(SAVE_PREFIX));
    }
    EXPECT_EQ(bytes(), QByteArray(SMALL_FILE));
    EXPECT_EQ(data_folder(), QStringList{BookPaths::STORY_DESIGN_FILE});

    // A data folder that cannot be made (a file stands in its place).
    TempFolder other;
    // A plain file named data stands where the data folder must be created, so the save fails with
    // SAVE_PREFIX.
    testenv::write_file(other.file(QStringLiteral("data")), "not a folder");
    const StoryDesignRepository blocked(BookPaths(other.path()).story_design());
    EXPECT_THAT([&] { blocked.save(small_design()); }, fails_starting(SAVE_PREFIX));
}

TEST_F(StoryDesignRepositoryTest, StoragePathIsAbsoluteWithLinksResolved) {
    QDir(book.path()).mkpath(QStringLiteral("real/data"));
    // "linked" is a symbolic link to "real". The repository must resolve it and report the real
    // absolute path as storage_path, and a save must land in the real folder.
    ASSERT_TRUE(QFile::link(book.file(QStringLiteral("real")), book.file(QStringLiteral("linked"))));
    const StoryDesignRepository linked(BookPaths(book.file(QStringLiteral("linked"))).story_design());
    EXPECT_EQ(linked.storage_path, QFileInfo(book.file(QStringLiteral("real/data/story_design.json"))).absoluteFilePath());
    linked.save(small_design());
    EXPECT_EQ(testenv::read_file(book.file(QStringLiteral("real/data/story_design.json"))), QByteArray(SMALL_FILE));
}

TEST_F(StoryDesignRepositoryTest, UpdatesFromSeveralThreadsNeverUndoEachOther) {
    // Seeds an empty design so every thread updates an existing file.
    repository.save(StoryDesignDocument());
    constexpr int THREADS = 4;
    constexpr int UPDATES = 15;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back(QThread::create([t, this] {
            // Each thread has its own store object on its own spelling of the path.
            const StoryDesignRepository own(book.file(QStringLiteral("data/../data/story_design.json")));
            for (int i = 0; i < UPDATES; ++i) {
                own.update([&](StoryDesignDocument& document) {
                    document.beats.append(beat(QStringLiteral("節點"), QStringLiteral("t%1-%2").arg(t).arg(i)));
                });
            }
        }));
        threads.back()->start();
    }
    // Waits up to 60 seconds for each thread. If any update read a stale file and wrote it back,
    // beats would be lost and the count would fall below 4 × 15 = 60.
    for (const auto& thread : threads) ASSERT_TRUE(thread->wait(60000));
    EXPECT_EQ(repository.load().beats.size(), THREADS * UPDATES);
}

TEST_F(StoryDesignRepositoryTest, AnUpdateThatFailsWritesNothing) {
    repository.save(small_design());
    EXPECT_THAT([&] {
        // The duplicate id b1 makes the validation after the callback fail, so nothing is written.
        repository.update([](StoryDesignDocument& document) {
            document.beats.append(beat(QStringLiteral("重複"), QStringLiteral("b1")));
        });
    }, fails_with(REPEATED_BEAT));
    // An exception from the callback itself propagates unchanged and also leaves the file
    // untouched.
    EXPECT_THROW(repository.update([](StoryDesignDocument&) { throw ValueError(QStringLiteral("停")); }), ValueError);
    EXPECT_EQ(bytes(), QByteArray(SMALL_FILE));

    // A successful update returns the document it stored. ForeshadowItem::PLANTED is written as
    // the text "planted".
    const StoryDesignDocument changed = repository.update([](StoryDesignDocument& document) {
        document.foreshadows.front().status = ForeshadowItem::PLANTED;
    });
    EXPECT_EQ(repository.load().foreshadows.front().status, "planted");
    EXPECT_EQ(changed.to_dict(), repository.load().to_dict());
}
