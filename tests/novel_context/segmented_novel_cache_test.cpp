/*
 * Tests SegmentedNovelCache, which turns a book's stores into ten named segment payloads. Each
 * payload is written as a JSON file under the book's segment cache directory, tagged with a
 * fingerprint of the source bytes it came from. On each load the cache compares fingerprints and
 * reports which segments it rebuilt and which it served from file. The tests pin which stores feed
 * which segment, the exact payloads and file layout, and the chapter event index with its time
 * marks. They also cover recovery from unusable cache files, refusal of unknown names, stopping at
 * an unreadable store, forced rebuilds and invalidation, and that incremental rebuilds write what
 * a cold build writes.
 */
#include "app/common/errors.h"
#include "app/novel_ai/context/chapter_event_index.h"
#include "app/novel_ai/context/segmented_novel_cache.h"
#include "app/story_events/story_event_repository.h"
#include "tests/novel_context/context_book.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

#include <functional>

namespace segmented_novel_cache_test {

namespace {

using namespace context_book;

// The order in which load_segments reports rebuilt and cached segments. segment_files lists them
// by file name instead.
const QStringList ALL = {"character", "chapter", "world", "map", "relationship",
                         "timeline", "foreshadow", "style", "article_style", "event"};

// A small book whose text names its records: three chapters, a cast with an alias, world entries
// of every matched category (an item whose name is part of an equipment's), places of equal
// length, a foreshadow found by its setup, and one article of the shared library.
struct StoryBook : ContextBook {
    // c1 holds two time marks, c2 holds a full-width-colon time and a 24:00 that is not one, and
    // c3's content has padding spaces and no sentence end. The item 玄鐵 is part of the equipment
    // name 玄鐵甲. The region 青石 lies inside the city name 青石鎮, and 北境, 王城 and 青石 share one length.
    // The second article is disabled.
    StoryBook() {
        novel({chapter("c1", "第一章", "早上 9:30，林凡來到青石鎮。他拿起玄鐵甲！周青在王城等候？深夜，風起。"),
               chapter("c2", "第二章", "23：05 蘇雪抵達王城。24:00 無事，影狼與雷鷹出沒，青石會施展雷光斬。", "雙雄會面"),
               chapter("c3", "尾聲", " 沒有句點的結尾 ", QString(), "備註")});
        characters({person("fan", "林凡", {.alias = "小凡", .age = "18"}), person("qing", "周青"),
                    person("xue", "蘇雪", {.status = "健在"})});
        world({world_entry("w1", "equipment", "玄鐵甲", {{"owner", "林凡"}}), world_entry("w2", "item", "玄鐵"),
               world_entry("w3", "location", "王城"), world_entry("w4", "skill", "雷光斬"),
               world_entry("w5", "faction", "青石會"), world_entry("w6", "monster", "影狼"),
               world_entry("w7", "pet", "雷鷹")});
        map({place("m1", "city", "青石鎮"), place("m2", "region", "青石"), place("m3", "region", "北境")});
        StoryDesignDocument story;
        story.foreshadows = {ForeshadowItem({.title = "玄鐵甲之謎", .setup = "他拿起玄鐵甲", .item_id = "f1",
                                             .created_at = TIME, .updated_at = TIME}),
                             ForeshadowItem({.title = "無名", .status = "resolved", .item_id = "f2",
                                             .created_at = TIME, .updated_at = TIME})};
        story.style.tone = "冷峻";
        design(story);
        StyleReference::Init article;
        article.author = "作者甲";
        article.book_title = "北境";
        article.enabled = true;
        article.reference_id = "a1";
        article.craft_analysis = {{"hook", "懸念收尾"}};
        article.created_at = TIME;
        article.updated_at = TIME;
        StyleReference::Init disabled = article;
        disabled.enabled = false;
        disabled.reference_id = "a2";
        articles({StyleReference(article), StyleReference(disabled)});
    }

    // A fresh cache object on the same root each call, so anything reused between loads must come
    // from the files.
    SegmentedNovelCache cache() const { return SegmentedNovelCache(root); }
};

// Serializes a payload with non-ASCII kept, so Chinese text compares literally.
QString dump(const SegmentPayload* payload) {
    JsonTextOptions options;
    options.ensure_ascii = false;
    return QString::fromStdString(dump_json(payload->data(), options));
}

}  // namespace

// The expected digests hold for exactly these bytes with these files absent. Any other byte in a
// listed source, or a listed file coming back, changes them.
TEST(SegmentedNovelCacheTest, FingerprintsFollowTheSourceBytesInTableOrder) {
    ContextBook book;
    const SegmentedNovelCache cache(book.root);
    testenv::write_file(book.paths().world(), QStringLiteral("{\"entries\": [], \"名\": \"世界\"}").toUtf8());
    // A missing store still yields a fingerprint and does not fail.
    QFile::remove(book.paths().custom_categories());
    testenv::write_file(book.paths().characters(), "[]\n");
    QFile::remove(book.paths().character_relations());
    QFile::remove(book.paths().entity_links());
    EXPECT_EQ(cache.fingerprint("world"), "582b81767378d1c561d8004d6ecd63528154de8bac8e5ae9c59666c1a50d529b");
    EXPECT_EQ(cache.fingerprint("relationship"), "6ba1ccf03eadcfab5a5f92c8255a1e33098114ff8e1496eaf98a3627397d8792");
    EXPECT_EQ(cache.fingerprint("article_style"), "bf00b7b4bcade00806b1705a4d0a066ab84b892e1bb9eec603e23aa24f7d7bd5");
    // The stored fingerprint is the one the file holds.
    cache.load_segments({"world"});
    EXPECT_TRUE(book.segment_bytes("world").contains(
        "\"source_fingerprint\": \"582b81767378d1c561d8004d6ecd63528154de8bac8e5ae9c59666c1a50d529b\""));
}

TEST(SegmentedNovelCacheTest, AChangedSourceRebuildsExactlyTheSegmentsThatListIt) {
    StoryBook book;
    const SegmentedNovelCache cache = book.cache();
    const SegmentedCacheResult first = cache.load_segments();
    // On a fresh book every segment is rebuilt, in ALL order.
    EXPECT_EQ(first.rebuilt_segments, ALL);
    EXPECT_EQ(book.segment_files(), (QStringList{"article_style", "chapter", "character", "event", "foreshadow", "map",
                                                 "relationship", "style", "timeline", "world"}));
    const SegmentedCacheResult again = cache.load_segments();
    EXPECT_TRUE(again.rebuilt_segments.isEmpty());
    EXPECT_EQ(again.cached_segments, ALL);

    // Adding one space changes the bytes but not the data, so only byte fingerprints can see it.
    const auto append_space = [](const QString& path) {
        testenv::write_file(path, testenv::read_file(path) + " ");
    };
    // The cases run in turn on one cache, each after the previous change. Each row names the one
    // store touched and the segments that must rebuild; growth history feeds none.
    const struct {
        const char* name;
        std::function<void()> change;
        QStringList rebuilt;
    } cases[] = {
        {"story design", [&] { append_space(book.paths().story_design()); }, {"foreshadow", "style", "event"}},
        {"article database", [&] { append_space(shared_style_library_path()); }, {"article_style"}},
        {"characters", [&] { append_space(book.paths().characters()); }, {"character", "relationship", "timeline", "event"}},
        {"novel", [&] { append_space(book.paths().novel()); }, {"chapter", "timeline", "event"}},
        {"map deleted", [&] { QFile::remove(book.paths().map()); }, {"map", "timeline", "event"}},
        {"custom categories", [&] { append_space(book.paths().custom_categories()); }, {"world"}},
        {"story events", [&] { append_space(book.paths().story_events()); }, {"timeline", "event"}},
        {"graph and links", [&] {
             append_space(book.paths().character_relations());
             append_space(book.paths().entity_links());
         }, {"relationship"}},
        {"world", [&] { append_space(book.paths().world()); }, {"world", "timeline", "event"}},
        {"growth log (no segment reads it)", [&] { append_space(book.paths().growth_history()); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const SegmentedCacheResult result = cache.load_segments();
        EXPECT_EQ(result.rebuilt_segments, c.rebuilt);
        // Every segment not rebuilt is reported as cached, keeping ALL order.
        QStringList cached = ALL;
        for (const QString& name : c.rebuilt) cached.removeAll(name);
        EXPECT_EQ(result.cached_segments, cached);
    }
    // A map that is gone reads as empty, in every segment that lists it.
    EXPECT_EQ(dump(cache.load_segments({"map"}).segment("map")), "[]");
    // Another cache object, or another thread, finds the same files.
    EXPECT_TRUE(SegmentedNovelCache(book.root).load_segments().rebuilt_segments.isEmpty());
}

TEST(SegmentedNovelCacheTest, PayloadsKeepTheirKeyOrder) {
    StoryBook book;
    const SegmentedCacheResult result = book.cache().load_segments({"chapter", "article_style", "foreshadow"});
    // word_count leaves spaces out: c3's content is nine characters with two spaces and counts 7,
    // while content_preview keeps them.
    EXPECT_EQ(dump(result.segment("chapter")),
              "{\"novel_title\": \"測試書\", \"chapters\": ["
              "{\"index\": 1, \"chapter_id\": \"c1\", \"title\": \"第一章\", \"summary\": \"\", \"notes\": \"\", "
              "\"word_count\": 36, \"content_preview\": \"早上 9:30，林凡來到青石鎮。他拿起玄鐵甲！周青在王城等候？深夜，風起。\"}, "
              "{\"index\": 2, \"chapter_id\": \"c2\", \"title\": \"第二章\", \"summary\": \"雙雄會面\", \"notes\": \"\", "
              "\"word_count\": 37, \"content_preview\": \"23：05 蘇雪抵達王城。24:00 無事，影狼與雷鷹出沒，青石會施展雷光斬。\"}, "
              "{\"index\": 3, \"chapter_id\": \"c3\", \"title\": \"尾聲\", \"summary\": \"\", \"notes\": \"備註\", "
              "\"word_count\": 7, \"content_preview\": \" 沒有句點的結尾 \"}]}");
    // Only enabled articles, and never the article's own text, notes or source.
    EXPECT_EQ(dump(result.segment("article_style")),
              "[{\"reference_id\": \"a1\", \"source_type\": \"external_author\", \"source_type_label\": \"其他作者作品\", "
              "\"author\": \"作者甲\", \"book_title\": \"北境\", \"genre\": \"\", \"style_categories\": [], \"tags\": [], "
              "\"style_traits\": \"\", \"craft_analysis\": {\"hook\": \"懸念收尾\"}, \"guidance_mode\": \"analysis_only\", "
              "\"guidance_mode_label\": \"只供分析\", \"updated_at\": \"2024-05-01T08:00:00+00:00\"}]");
    // Index 1 is f2, the resolved item. Its keys keep the stored field order, with the added
    // status_label last.
    const ordered_json& foreshadow = result.segment("foreshadow")->data()[1];
    QStringList keys;
    for (const auto& item : foreshadow.items()) keys.append(QString::fromStdString(item.key()));
    EXPECT_EQ(keys, (QStringList{"title", "setup", "planted_chapter", "clues", "payoff_plan", "payoff_chapter",
                                 "related_entities", "notes", "status", "importance", "item_id", "created_at",
                                 "updated_at", "status_label"}));
    EXPECT_EQ(foreshadow["status_label"], "已回收");
    // The file: the four keys in order, indent 2, non-ASCII kept, one final line feed.
    const QByteArray file = book.segment_bytes("chapter");
    EXPECT_TRUE(file.startsWith("{\n  \"format_version\": 2,\n  \"segment\": \"chapter\",\n  \"source_fingerprint\": \""));
    EXPECT_TRUE(file.contains("\n  \"data\": {\n    \"novel_title\": \"測試書\","));
    EXPECT_TRUE(file.endsWith("}\n") && !file.endsWith("\n\n"));
}

TEST(SegmentedNovelCacheTest, EventRowsNameWhatEachChapterHolds) {
    StoryBook book;
    const SegmentedCacheResult result = book.cache().load_segments({"event"});
    const ordered_json& rows = result.segment("event")->data()["chapters"];
    ASSERT_EQ(rows.size(), 3u);
    // Drops state_changes so each row's other fields can be compared as one string; the changes
    // are checked on their own below.
    const auto row_text = [&](int i) {
        ordered_json row = rows[size_t(i)];
        row.erase("state_changes");
        JsonTextOptions options;
        options.ensure_ascii = false;
        return QString::fromStdString(dump_json(row, options));
    };
    // Places longest first and equal lengths by code point (北境 < 王城 < 青石); a place inside a
    // longer one is listed too; items before equipment; the foreshadow found by its setup.
    EXPECT_EQ(row_text(0),
              "{\"index\": 1, \"chapter_id\": \"c1\", \"title\": \"第一章\", \"time\": [\"早上 9:30\", \"深夜\"], "
              "\"locations\": [\"青石鎮\", \"王城\", \"青石\"], \"characters\": [\"林凡\", \"周青\"], "
              "\"event\": \"早上 9:30，林凡來到青石鎮。他拿起玄鐵甲！周青在王城等候？\", \"items\": [\"玄鐵\", \"玄鐵甲\"], "
              "\"skills\": [], \"factions\": [], \"monsters\": [], \"pets\": [], \"foreshadows\": [\"玄鐵甲之謎\"], "
              "\"word_count\": 36}");
    // The summary is the event; 24:00 gives no time mark; a full-width colon does.
    EXPECT_EQ(row_text(1),
              "{\"index\": 2, \"chapter_id\": \"c2\", \"title\": \"第二章\", \"time\": [\"23：05\"], "
              "\"locations\": [\"王城\", \"青石\"], \"characters\": [\"蘇雪\"], \"event\": \"雙雄會面\", \"items\": [], "
              "\"skills\": [\"雷光斬\"], \"factions\": [\"青石會\"], \"monsters\": [\"影狼\"], \"pets\": [\"雷鷹\"], "
              "\"foreshadows\": [], \"word_count\": 37}");
    // Without a sentence end the whole trimmed content is the event.
    EXPECT_EQ(rows[2]["event"], "沒有句點的結尾");
    // The state ledger's changes of the chapter.
    const ordered_json& changes = rows[1]["state_changes"];
    // c2's text puts 蘇雪 in 王城, which the ledger records as a location change.
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes[0]["character"], "蘇雪");
    EXPECT_EQ(changes[0]["type"], "location");
    EXPECT_EQ(changes[0]["after"], "王城");
    EXPECT_TRUE(rows[2]["state_changes"].empty());
    // Every name of a row leads back to its chapters, ascending, each once.
    const ordered_json& index = result.segment("event")->data()["inverted_index"];
    EXPECT_EQ(index["王城"], ordered_json::array({1, 2}));
    EXPECT_EQ(index["第一章"], ordered_json::array({1}));
    EXPECT_EQ(index["玄鐵甲之謎"], ordered_json::array({1}));
    EXPECT_FALSE(index.contains("早上 9:30"));  // times are not index terms
}

// 24:00 is rejected while a word before it still counts, and full-width digits in the minutes are
// rejected. A repeated 12:34 is kept once, and at most eight marks are returned, so 9:00 drops.
TEST(SegmentedNovelCacheTest, TimeMarks) {
    const struct {
        const char* text;
        QStringList marks;
    } cases[] = {
        {"早上 9:30 出門", {"早上 9:30"}},
        {"23：05", {"23：05"}},
        {"24:00", {}},
        {"下午24:00", {"下午"}},
        {"深夜", {"深夜"}},
        {"9:３0", {}},  // full-width digits in the minutes
        {"12:34，12:34，凌晨0:05", {"12:34", "凌晨0:05"}},
        {"1:00 2:00 3:00 4:00 5:00 6:00 7:00 8:00 9:00", {"1:00", "2:00", "3:00", "4:00", "5:00", "6:00", "7:00", "8:00"}},
    };
    for (const auto& c : cases) EXPECT_EQ(chapter_event_index::time_marks(QString::fromUtf8(c.text)), c.marks) << c.text;
}

// Each bad map file is replaced by a rebuild identical to the good file, and no source store is
// written.
TEST(SegmentedNovelCacheTest, UnusableSegmentFilesAreRebuiltSilently) {
    StoryBook book;
    const SegmentedNovelCache cache = book.cache();
    cache.load_segments();
    const QByteArray good = book.segment_bytes("map");
    // Snapshot of every store, compared after each case to prove that a rebuild reads sources
    // only.
    const testenv::Files stores = book.stores();
    QByteArray other_segment = book.segment_bytes("world");
    QByteArray wrong_shape = good;
    wrong_shape.replace("\"name\": \"青石鎮\"", "\"name\": 7");
    ASSERT_NE(wrong_shape, good);
    QByteArray version_one = good;
    version_one.replace("\"format_version\": 2", "\"format_version\": 1");
    QByteArray version_text = good;
    version_text.replace("\"format_version\": 2", "\"format_version\": \"2\"");
    QByteArray oversized = good;
    // Padding with spaces before the closing "}\n" makes the file exactly 20,000,001 bytes of
    // still-valid JSON, one byte past the size limit.
    oversized.insert(oversized.size() - 2, QByteArray(20'000'001 - good.size(), ' '));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"not JSON", "{\"format_version\": 2,"}, {"a byte-order mark", "\xEF\xBB\xBF" + good},
        {"a list", "[" + good + "]"},           {"version 1", version_one},
        {"version \"2\"", version_text},        {"another segment's file", other_segment},
        {"over 20,000,000 bytes", oversized},   {"a payload of the wrong shape", wrong_shape},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::write_file(book.segment_file("map"), c.bytes);
        // A new cache object each time, so the result depends only on the file just written.
        const SegmentedCacheResult result = SegmentedNovelCache(book.root).load_segments({"map"});
        EXPECT_EQ(result.rebuilt_segments, QStringList{"map"});
        EXPECT_EQ(book.segment_bytes("map"), good);
        EXPECT_EQ(book.stores(), stores);
    }
    // A file left whole is used as it is.
    EXPECT_EQ(cache.load_segments({"map"}).cached_segments, QStringList{"map"});
}

TEST(SegmentedNovelCacheTest, UnknownNamesAreRefusedBeforeAnythingIsTouched) {
    StoryBook book;
    const SegmentedNovelCache cache = book.cache();
    // Unknown names are reported once each, in request order, joined by 、. The check runs before
    // the cache directory is created.
    EXPECT_EQ(message_of<ValueError>([&] { cache.load_segments({"chapter", "foo", "bar", "foo"}); }),
              "不支援的快取分區：foo、bar");
    EXPECT_FALSE(QFileInfo::exists(book.paths().segment_cache_dir()));
    // The constructor itself refuses a book folder that does not exist.
    EXPECT_EQ(message_of<ValueError>([] { SegmentedNovelCache(QStringLiteral("/no/such/book")); }),
              "選擇的新書資料夾不存在。");
}

TEST(SegmentedNovelCacheTest, AnUnreadableStoreStopsTheLoadWhereItFails) {
    StoryBook book;
    const SegmentedNovelCache cache = book.cache();
    testenv::write_file(book.paths().map(), "{\"entries\": 5}");
    // Segments build in the requested order: character is written, map fails on entries that are
    // not a list, and chapter is never reached.
    EXPECT_EQ(message_of<RuntimeError>([&] { cache.load_segments({"character", "map", "chapter"}); }),
              "地圖資料必須是 JSON 清單。");
    EXPECT_EQ(book.segment_files(), QStringList{"character"});
    EXPECT_EQ(testenv::read_file(book.paths().map()), "{\"entries\": 5}");
    // Nothing was left half-written, and a mended store loads.
    testenv::write_file(book.paths().map(), "{\"entries\": []}");
    // After the mend, character is served from cache while map and chapter are rebuilt.
    EXPECT_EQ(cache.load_segments({"character", "map", "chapter"}).rebuilt_segments, (QStringList{"map", "chapter"}));
}

TEST(SegmentedNovelCacheTest, ForceRebuildsAndInvalidateDeletesOnlyKnownSegments) {
    StoryBook book;
    const SegmentedNovelCache cache = book.cache();
    cache.load_segments();
    // The second argument forces a rebuild even though the fingerprints still match.
    EXPECT_EQ(cache.load_segments({"map", "chapter"}, true).rebuilt_segments, (QStringList{"map", "chapter"}));
    // Unknown names are ignored; only the map and event files are deleted.
    cache.invalidate({"map", "nothing", "event"});
    EXPECT_EQ(book.segment_files(), (QStringList{"article_style", "chapter", "character", "foreshadow",
                                                 "relationship", "style", "timeline", "world"}));
    cache.invalidate({"map"});  // a missing file is no error
    // Only the two deleted segments are rebuilt; the others are still current.
    EXPECT_EQ(cache.load_segments().rebuilt_segments, (QStringList{"map", "event"}));
    // With no names every segment file is removed.
    cache.invalidate();
    EXPECT_TRUE(book.segment_files().isEmpty());
}

// An approved story event of 林凡 in a chapter.
StoryEvent approved_event(const QString& id, const QString& chapter_id, const QString& type,
                          const std::function<void(StoryEvent::Fields&)>& set) {
    // Every event starts with the stale chapter title 舊標題 and sequence 1; set then fills in the
    // fields of each case.
    StoryEvent::Fields f;
    f.event_id = id;
    f.chapter_id = chapter_id;
    f.chapter_title = "舊標題";
    f.event_type = type;
    f.sequence = 1;
    f.actor_name = "林凡";
    f.created_at = TIME;
    f.updated_at = TIME;
    set(f);
    return StoryEvent(f);
}

// Rebuilds take over the rows of unchanged chapters and ledger events from the build before; after
// every kind of change they must write what a build from scratch of the same stores writes.
TEST(SegmentedNovelCacheTest, RebuildsAfterEveryKindOfChangeWriteWhatAColdBuildWrites) {
    StoryBook book;
    QList<Chapter> chapters;
    const QStringList texts = {
        "林凡來到青石鎮。他拿起玄鐵甲。", "林凡在王城受傷了。周青施展雷光斬。", "蘇雪抵達北境，影狼出沒。",
        "林凡康復了，回到青石鎮。", "深夜，林凡失去了玄鐵甲。", "周青在王城等候林凡。", "雷鷹飛過北境。",
        "林凡拿起玄鐵，走向王城。",
    };
    // Eight chapters c1 to c8, whose texts move 林凡 between places and change his health and items.
    for (qsizetype i = 0; i < texts.size(); ++i)
        chapters.append(chapter(QString("c%1").arg(i + 1), QString("第%1章").arg(i + 1), texts[i]));
    book.novel(chapters);
    const StoryEventRepository events(book.paths().story_events());
    const QList<StoryEvent> approved = {
        approved_event("e1", "c3", "location", [](StoryEvent::Fields& f) { f.location_name = "北境"; }),
        approved_event("e2", "c5", "health", [](StoryEvent::Fields& f) { f.content = "骨折"; }),
        approved_event("e3", "c6", "location", [](StoryEvent::Fields& f) { f.location_name = "王城"; }),
    };
    events.save_all(approved);

    const SegmentedNovelCache cache = book.cache();  // one object: what the process remembers stays
    ASSERT_GT(cache.load_segments().segment("timeline")->data()["events"].size(), 3u);  // the ledger has rows to take over
    // Loads the novel store, applies the edit to its chapters and saves it back, so only the
    // novel's bytes change.
    const auto change_novel = [&](const std::function<void(QList<Chapter>&)>& change) {
        NovelDocument novel = NovelRepository(book.paths().novel()).load();
        change(novel.chapters);
        NovelRepository(book.paths().novel()).save(novel);
    };
    const struct {
        const char* name;
        std::function<void()> change;
        bool earlier_result_held;  // the previous payloads are still in use: their rows are copied
    } steps[] = {
        {"a middle chapter's text", [&] { change_novel([](QList<Chapter>& c) { c[3].content += "林凡又受傷了。"; }); }, false},
        {"the first chapter's title", [&] { change_novel([](QList<Chapter>& c) { c[0].title = "序章"; }); }, false},
        {"a chapter inserted first",
         [&] { change_novel([](QList<Chapter>& c) { c.prepend(chapter("c0", "楔子", "林凡在北境醒來。")); }); }, false},
        {"two chapters swapped", [&] { change_novel([](QList<Chapter>& c) { c.swapItemsAt(2, 5); }); }, false},
        {"a chapter removed", [&] { change_novel([](QList<Chapter>& c) { c.removeAt(4); }); }, false},
        {"the last chapter's summary",
         [&] { change_novel([](QList<Chapter>& c) { c.last().summary = "林凡重返王城"; }); }, true},
        {"a story event edited",
         [&] {
             QList<StoryEvent> edited = approved;
             edited[0] = approved_event("e1", "c3", "location", [](StoryEvent::Fields& f) { f.location_name = "王城"; });
             events.save_all(edited);
         }, false},
        {"a story event removed", [&] { events.save_all({approved[1]}); }, true},
        {"a world name every chapter may hold",
         [&] { book.world({world_entry("w2", "item", "玄鐵甲"), world_entry("w3", "location", "青石鎮")}); }, false},
    };
    int step = 0;
    // The steps build on each other: each change is made on top of the previous one, against the
    // same cache object.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        SegmentedCacheResult earlier;
        // Loading before the change keeps the earlier payloads alive while the rebuild runs.
        if (s.earlier_result_held) earlier = cache.load_segments();
        s.change();
        const SegmentedCacheResult result = cache.load_segments();
        EXPECT_FALSE(result.rebuilt_segments.isEmpty());

        // The same stores in another book, built from scratch.
        const QString copy = book.folder.file(QString("cold%1").arg(++step));
        // Copies the whole data folder to a new book, so its cold build reads the same store
        // bytes.
        testenv::write_files(copy + "/data", testenv::files_under(book.paths().data_dir()));
        SegmentedNovelCache(copy).load_segments();
        // Each segment file of the incremental book must equal the cold build's byte for byte,
        // fingerprint included.
        for (const QString& segment : ALL)
            EXPECT_EQ(testenv::read_file(BookPaths(copy).segment_cache_file(segment)), book.segment_bytes(segment))
                << segment.toStdString();
    }
}

}  // namespace segmented_novel_cache_test
