// The fast classifier on temporary books: its per-chapter cache (hits after edits, insertions,
// retitles and a changed canon; damaged cache files), its statuses and order, alias folding, its
// identifiers, and stores that cannot be read.
#include "app/books/book_paths.h"
#include "app/common/hashing.h"
#include "app/common/json_store.h"
#include "app/import_export/import_proposal.h"
#include "app/manuscript_analysis/fast_manuscript_classifier.h"
#include "tests/common/qstring_printer.h"
#include "tests/manuscript_analysis/recognition_test_book.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <functional>

namespace {

using Classifier = FastManuscriptClassifier;

const QString SOURCE = utf8("目前新書文章");

ImportProposal proposal_of(const QList<Chapter>& chapters, const QString& title = utf8("測試小說")) {
    ImportProposal proposal;
    proposal.source_path = SOURCE;
    proposal.source_format = QStringLiteral("Solvane JSON");
    proposal.document = NovelDocument(title, chapters);
    return proposal;
}

Chapter chapter(const char* title, const char* content, const char* summary = "") {
    return Chapter(utf8(title), utf8(content), utf8(summary));
}

QList<Chapter> three_chapters() {
    return {chapter("第一章", "林默走進北城。他擊敗了一頭赤焰狼，收服一隻小白。"),
            chapter("第二章", "林默施展火球術，眾人退後。蘇晴說：「我們走吧。」"),
            chapter("第三章", "林默抵達北城，發現了一座古塔。蘇晴說：「到了。」")};
}

const ClassificationCandidate* candidate(const QList<ClassificationCandidate>& list, const QString& category,
                                         const QString& name) {
    for (const ClassificationCandidate& c : list)
        if (c.category == category && c.name == name) return &c;
    return nullptr;
}

ClassificationCandidate made(const char* category, const char* name, const char* confidence, int occurrences,
                             const char* chapter_title = "第一章", const char* excerpt = "") {
    ClassificationCandidate c;
    c.category = QString::fromUtf8(category);
    c.name = utf8(name);
    c.confidence = utf8(confidence);
    c.occurrences = occurrences;
    c.evidences.append({utf8(chapter_title), utf8(excerpt), utf8("規則")});
    return c;
}

ChapterScan scan_of(const QList<ClassificationCandidate>& candidates, const char* title = "第一章") {
    ChapterScan scan;
    scan.unit_id = QStringLiteral("1:") + utf8(title);
    scan.chapter_title = utf8(title);
    scan.candidates = candidates;
    return scan;
}

class ClassifierBook : public ::testing::Test {
protected:
    RecognitionTestBook book;
    QString root;

    void SetUp() override {
        book.character(utf8("林默"), utf8("默哥"), QStringLiteral("c1"));
        root = book.path();
    }
    QString cache_file(const ImportProposal& proposal) const {
        return Classifier(root).cache_path(proposal.source_path, proposal.document.novel_title);
    }
};

TEST_F(ClassifierBook, UnchangedSourceIsTakenWholeFromTheCache) {
    Classifier classifier(root);
    const ImportProposal proposal = proposal_of(three_chapters());
    const FastClassificationResult first = classifier.scan(proposal);
    EXPECT_EQ(first.analyzed_chapters, 3);
    EXPECT_EQ(first.cache_hits, 0);
    EXPECT_EQ(first.source_label, SOURCE);
    EXPECT_EQ(first.source_digest, Classifier::source_digest_for_document(proposal.document));
    ASSERT_NE(candidate(first.candidates, QStringLiteral("character"), utf8("林默")), nullptr);
    EXPECT_EQ(candidate(first.candidates, QStringLiteral("character"), utf8("林默"))->status, QStringLiteral("existing"));

    const FastClassificationResult second = Classifier(root).scan(proposal);
    EXPECT_EQ(second.analyzed_chapters, 0);
    EXPECT_EQ(second.cache_hits, 3);
    EXPECT_EQ(second.chapters, first.chapters);
    EXPECT_EQ(second.candidates, first.candidates);
}

TEST_F(ClassifierBook, OnlyChangedOrMovedChaptersAreAnalysedAgain) {
    Classifier classifier(root);
    const QList<Chapter> base = three_chapters();
    struct Row {
        const char* what;
        QList<Chapter> before;
        QList<Chapter> chapters;
        int analysed;
    };
    QList<Chapter> edited = base;
    edited[1].content += utf8("又一句。");
    QList<Chapter> summarised = base;
    summarised[2].summary = utf8("新的摘要");
    QList<Chapter> inserted = base;
    inserted.prepend(chapter("序章", "開場白很短。"));
    QList<Chapter> retitled = base;
    retitled[1].title = utf8("第二章改");
    QList<Chapter> recased = base;
    recased[0].title = QStringLiteral("Chapter One");
    QList<Chapter> recased_again = recased;
    recased_again[0].title = QStringLiteral("CHAPTER ONE");  // a unit id folds letter case
    QList<Chapter> shortened = base.mid(0, 2);
    const Row rows[] = {
        {"edited text", base, edited, 1},
        {"edited summary", base, summarised, 1},
        {"chapter inserted first", base, inserted, 4},
        {"retitled", base, retitled, 1},
        {"title letter case", base, recased, 1},
        {"same title, other case", recased, recased_again, 0},
        {"last chapter removed", base, shortened, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        classifier.scan(proposal_of(row.before));
        const FastClassificationResult result = classifier.scan(proposal_of(row.chapters));
        EXPECT_EQ(result.analyzed_chapters, row.analysed);
        EXPECT_EQ(result.cache_hits, row.chapters.size() - row.analysed);
        // The file holds exactly the scanned document's chapters, byte for byte as the tree of the
        // result writes them, whichever entries were copied from the old file.
        const QByteArray file = testenv::read_file(cache_file(proposal_of(row.chapters)));
        ordered_json chapters = ordered_json::array();
        for (const ChapterScan& scan : result.chapters) chapters.push_back(scan.to_dict());
        const ordered_json expected{{"cache_version", 6},
                                    {"catalog_digest", parse_json(file)["catalog_digest"]},
                                    {"source_digest", to_std(result.source_digest)},
                                    {"chapters", chapters}};
        EXPECT_EQ(file, QByteArray::fromStdString(dump_json(expected, JsonTextOptions::store()) + '\n'));
    }
}

TEST_F(ClassifierBook, ChangedCanonDropsTheCacheAndNewNamesBecomeExisting) {
    const ImportProposal proposal = proposal_of(three_chapters());
    const FastClassificationResult before = Classifier(root).scan(proposal);
    const ClassificationCandidate* su = candidate(before.candidates, QStringLiteral("character"), utf8("蘇晴"));
    ASSERT_NE(su, nullptr);
    EXPECT_EQ(su->status, QStringLiteral("new"));  // found twice

    book.character(utf8("蘇晴"), QString(), QStringLiteral("c2"));
    book.path();
    const FastClassificationResult after = Classifier(root).scan(proposal);
    EXPECT_EQ(after.analyzed_chapters, 3);
    EXPECT_EQ(candidate(after.candidates, QStringLiteral("character"), utf8("蘇晴"))->status, QStringLiteral("existing"));
}

TEST_F(ClassifierBook, CacheFileLayout) {
    const ImportProposal proposal = proposal_of({chapter("第一章", "林默擊敗了一頭赤焰狼，轉身離去。", "摘要")});
    const FastClassificationResult result = Classifier(root).scan(proposal);
    const QString path = cache_file(proposal);
    EXPECT_EQ(QFileInfo(path).fileName(),
              sha256_hex(utf8("目前新書文章|測試小說")).left(24) + QStringLiteral(".json"));
    EXPECT_TRUE(path.startsWith(QDir(root).absolutePath() + QStringLiteral("/.solvane/cache/manuscript_classification/")));
    const QByteArray bytes = testenv::read_file(path);
    EXPECT_TRUE(bytes.endsWith("}\n"));
    EXPECT_TRUE(bytes.contains(utf8("赤焰狼").toUtf8()));  // non-ASCII kept
    const ordered_json file = parse_json(bytes);
    std::vector<std::string> keys;
    for (auto it = file.begin(); it != file.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"cache_version", "catalog_digest", "source_digest", "chapters"}));
    EXPECT_EQ(file["cache_version"], 6);
    EXPECT_EQ(file["source_digest"], to_std(result.source_digest));
    ASSERT_EQ(file["chapters"].size(), 1u);
    EXPECT_EQ(file["chapters"][0]["unit_id"], to_std(utf8("1:第一章")));
    EXPECT_EQ(file["chapters"][0]["digest"], to_std(sha256_hex(utf8("林默擊敗了一頭赤焰狼，轉身離去。\n<summary>\n摘要"))));
    for (const ordered_json& c : file["chapters"][0]["candidates"]) EXPECT_EQ(c["status"], "review");
    EXPECT_EQ(ChapterScan::from_dict(file["chapters"][0]), result.chapters.front());
}

TEST(FastManuscriptClassifierIds, DigestsAndUnitIds) {
    EXPECT_EQ(Classifier::unit_id(3, utf8("第三章")), utf8("3:第三章"));
    EXPECT_EQ(Classifier::unit_id(2, QStringLiteral("Chapter ẞ")), QStringLiteral("2:chapter ss"));
    const NovelDocument document(utf8("書"), {chapter("一", "甲"), chapter("二", "乙", "丙")});
    const QString first = sha256_hex(QByteArray("\xE7\x94\xB2\n<summary>\n"));
    const QString second = sha256_hex(utf8("乙\n<summary>\n丙"));
    EXPECT_EQ(Classifier::source_digest_for_document(document), sha256_hex(first + u'|' + second));
    EXPECT_EQ(Classifier::source_identity(QStringLiteral("/Books/A.TXT"), QStringLiteral("T")),
              sha256_hex(QStringLiteral("/books/a.txt|T")).left(24));
}

TEST(FastManuscriptClassifierIds, CatalogDigestIsSortedCompactJson) {
    RecognitionTestBook book;
    book.character(utf8("林默"), utf8("小默, X ；默"), QStringLiteral("c1"))
        .world(QStringLiteral("skill"), utf8("林默"), QStringLiteral("w1"))
        .map(QStringLiteral("faction"), utf8("天星盟"), QStringLiteral("m1"))
        .map(QStringLiteral("city"), QStringLiteral("Ab"), QStringLiteral("m2"));
    const StageOneCatalog catalog = Classifier(book.path()).build_catalog();
    EXPECT_EQ(catalog.names(), (QStringList{utf8("林默"), utf8("小默"), utf8("天星盟"), QStringLiteral("ab")}));
    EXPECT_EQ(catalog.digest(),
              sha256_hex(utf8(R"({"ab": ["location"], "天星盟": ["faction"], "小默": ["character"], "林默": ["character", "skill"]})")));
}

TEST(FastManuscriptClassifierIds, RememberedNamesJoinTheCatalog) {
    RecognitionTestBook book;
    const QString root = book.path();
    testenv::write_file(BookPaths(root).author_analysis_memory(),
                        utf8(R"({"version": 1, "accepted_entities": {"x": {"name": "赤焰狼", "categories": ["monster"],)"
                             R"( "aliases": ["赤狼"]}}, "preferences": {}})")
                            .toUtf8());
    const StageOneCatalog catalog = Classifier(root).build_catalog();
    EXPECT_EQ(catalog.categories(utf8("赤焰狼")), QStringList{QStringLiteral("monster")});
    EXPECT_EQ(catalog.categories(utf8("赤狼")), QStringList{QStringLiteral("monster")});
    // A memory that cannot be read is no memory, never a failed scan.
    testenv::write_file(BookPaths(root).author_analysis_memory(), "{");
    EXPECT_TRUE(Classifier(root).build_catalog().names().isEmpty());
}

TEST(FastManuscriptClassifierMerge, StatusesAndOrder) {
    RecognitionTestBook book;
    book.character(utf8("林默"), QString(), QStringLiteral("c1"))
        .world(QStringLiteral("item"), utf8("林默"), QStringLiteral("w1"))
        .world(QStringLiteral("item"), utf8("青鋒劍"), QStringLiteral("w2"))
        .world(QStringLiteral("equipment"), utf8("玄鐵盾"), QStringLiteral("w3"))
        .world(QStringLiteral("item"), utf8("火球術"), QStringLiteral("w4"));
    const StageOneCatalog catalog = Classifier(book.path()).build_catalog();
    const QList<ChapterScan> scans{
        scan_of({made("character", "林默", "高", 1), made("equipment", "林默", "高", 1),
                 made("equipment", "青鋒劍", "中", 1), made("equipment", "玄鐵盾", "中", 1),
                 made("skill", "火球術", "中", 1), made("monster", "赤焰狼", "中", 1), made("pet", "小白", "中", 1),
                 made("faction", "天星盟", "高", 1), made("link", "林默 —持有／裝備→ 青鋒劍", "高", 3)}),
        scan_of({made("monster", "赤焰狼", "中", 1, "第二章", "又見")}, "第二章"),
    };
    const QList<ClassificationCandidate> merged = Classifier::merge_and_classify(scans, catalog);
    QStringList rows;
    for (const ClassificationCandidate& c : merged) rows.append(c.status + u' ' + c.category + u' ' + c.name);
    EXPECT_EQ(rows, (QStringList{
                        utf8("conflict character 林默"),      // known under two categories
                        utf8("conflict equipment 林默"),
                        utf8("conflict skill 火球術"),        // known only as an item
                        utf8("review link 林默 —持有／裝備→ 青鋒劍"),
                        utf8("review pet 小白"),              // once, medium
                        utf8("new faction 天星盟"),           // once, high
                        utf8("new monster 赤焰狼"),           // twice
                        utf8("existing equipment 玄鐵盾"),
                        utf8("existing equipment 青鋒劍"),    // item and equipment are one category
                    }));
    const ClassificationCandidate* wolf = candidate(merged, QStringLiteral("monster"), utf8("赤焰狼"));
    EXPECT_EQ(wolf->occurrences, 2);
    EXPECT_EQ(wolf->evidences.size(), 2);
}

TEST(FastManuscriptClassifierMerge, MergeSumsOccurrencesAndKeepsFiveDistinctEvidences) {
    RecognitionTestBook book;
    const StageOneCatalog catalog = Classifier(book.path()).build_catalog();
    QList<ChapterScan> scans;
    for (int i = 0; i < 7; ++i) {
        const QByteArray excerpt = QByteArray::number(i % 6);  // the seventh repeats the first
        scans.append(scan_of({made("monster", "赤焰狼", i == 4 ? "高" : "中", 2, "第一章", excerpt.constData())}));
    }
    const QList<ClassificationCandidate> merged = Classifier::merge_and_classify(scans, catalog);
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged[0].occurrences, 14);
    EXPECT_EQ(merged[0].confidence, utf8("高"));
    QStringList excerpts;
    for (const ClassificationEvidence& e : merged[0].evidences) excerpts.append(e.excerpt);
    EXPECT_EQ(excerpts, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}));
    // The chapter scans themselves are left as they were.
    EXPECT_EQ(scans[4].candidates[0].occurrences, 2);
}

TEST(FastManuscriptClassifierMerge, AliasFolding) {
    RecognitionTestBook book;
    book.map(QStringLiteral("city"), utf8("南門"), QStringLiteral("m1"));
    const StageOneCatalog catalog = Classifier(book.path()).build_catalog();
    struct Row {
        const char* what;
        QList<ClassificationCandidate> candidates;
        QStringList kept;  // names with occurrences
    };
    const Row rows[] = {
        {"titled person joins the one proper person",
         {made("character", "林默", "中", 2), made("character", "林隊長", "高", 3, "第二章", "林隊長來了")},
         {utf8("林默 5 高")}},
        {"two proper people: nothing folds",
         {made("character", "林默", "中", 2), made("character", "林瑤", "中", 2), made("character", "林隊長", "中", 3)},
         {utf8("林瑤 2 中"), utf8("林默 2 中"), utf8("林隊長 3 中")}},
        {"short unknown place joins the one longer place ending with it",
         {made("location", "東城", "中", 1), made("location", "北方東城", "中", 2)},
         {utf8("北方東城 3 中")}},
        {"two longer places: nothing folds",
         {made("location", "東城", "中", 1), made("location", "北方東城", "中", 2), made("location", "大東城", "中", 2)},
         {utf8("北方東城 2 中"), utf8("大東城 2 中"), utf8("東城 1 中")}},
        {"a known short place never folds",
         {made("location", "南門", "中", 1), made("location", "城南門", "中", 2)},
         {utf8("南門 1 中"), utf8("城南門 2 中")}},
        {"short link target joins the one longer target",
         {made("link", "林默 —持有／裝備→ 劍", "高", 1), made("link", "林默 —持有／裝備→ 青鋒劍", "中", 1),
          made("link", "蘇晴 —持有／裝備→ 長劍", "中", 1)},
         {utf8("林默 —持有／裝備→ 青鋒劍 2 高"), utf8("蘇晴 —持有／裝備→ 長劍 1 中")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QStringList kept;
        for (const ClassificationCandidate& c : Classifier::merge_and_classify({scan_of(row.candidates)}, catalog))
            kept.append(c.name + u' ' + QString::number(c.occurrences) + u' ' + c.confidence);
        kept.sort();
        QStringList expected = row.kept;
        expected.sort();
        EXPECT_EQ(kept, expected);
    }
}

// Cache files of every damaged shape, each both compact and in the layout the scan writes (which
// a faster reader takes): the scan succeeds, analyses what it must, rewrites the file exactly as a
// full write gives it and leaves the book's stores as they were.
TEST_F(ClassifierBook, DamagedCacheFilesNeverBlockAScan) {
    const ImportProposal proposal = proposal_of(three_chapters());
    Classifier classifier(root);
    classifier.scan(proposal);
    const QString path = cache_file(proposal);
    const QByteArray good_file = testenv::read_file(path);
    const ordered_json good = parse_json(good_file);
    using Change = std::function<void(ordered_json&)>;
    const auto compact = [&](const Change& change) {
        ordered_json copy = good;
        change(copy);
        return QByteArray::fromStdString(copy.dump());
    };
    const auto written = [&](const Change& change) {
        ordered_json copy = good;
        change(copy);
        return QByteArray::fromStdString(dump_json(copy, JsonTextOptions::store())) + '\n';
    };
    struct Row {
        const char* what;
        Change change;       // made to the good file, written in both layouts
        QByteArray bytes{};  // or these bytes as they are
        int analysed = 3;
    };
    const QByteArray first_title = utf8("\"1:第一章\"").toUtf8();
    const Row rows[] = {
        {"not JSON", nullptr, "{\"cache_version\": 6,"},
        {"a byte-order mark", nullptr, "\xEF\xBB\xBF" + good_file},
        {"not an object", nullptr, "[1, 2]"},
        {"no final line feed", nullptr, good_file.chopped(1), 0},
        {"white space after the end", nullptr, good_file + "  \n", 0},
        {"an escape the writer does not use", nullptr,
         QByteArray(good_file).replace(first_title, "\"1:\\u7b2c" + first_title.mid(6)), 0},
        {"version 5", [](ordered_json& f) { f["cache_version"] = 5; }},
        {"version as text", [](ordered_json& f) { f["cache_version"] = "6"; }},
        {"another catalog", [](ordered_json& f) { f["catalog_digest"] = std::string(64, 'a'); }},
        {"chapters no list", [](ordered_json& f) { f["chapters"] = ordered_json::object(); }},
        {"entry no object", [](ordered_json& f) { f["chapters"][0] = 5; }, {}, 1},
        {"entry without unit id", [](ordered_json& f) { f["chapters"][1].erase("unit_id"); }, {}, 1},
        {"characters 1.5", [](ordered_json& f) { f["chapters"][2]["characters"] = 1.5; }, {}, 1},
        {"characters null", [](ordered_json& f) { f["chapters"][2]["characters"] = nullptr; }, {}, 1},
        {"characters too large", [](ordered_json& f) { f["chapters"][2]["characters"] = 3'000'000'000LL; }, {}, 1},
        {"occurrences text", [](ordered_json& f) { f["chapters"][0]["candidates"][0]["occurrences"] = "x"; }, {}, 1},
        {"candidate without category", [](ordered_json& f) { f["chapters"][0]["candidates"][0].erase("category"); },
         {}, 1},
        {"candidate with an empty confidence",
         [](ordered_json& f) { f["chapters"][0]["candidates"][0]["confidence"] = ""; }, {}, 1},
        {"two entries with one unit id, the later stale",
         [](ordered_json& f) {
             ordered_json stale = f["chapters"][0];
             stale["digest"] = std::string(64, '0');
             f["chapters"].push_back(stale);
         },
         {}, 1},
        {"two entries with one unit id, the later good",
         [](ordered_json& f) {
             ordered_json first = f["chapters"][0];
             f["chapters"][0]["digest"] = std::string(64, '0');
             f["chapters"].push_back(first);
         },
         {}, 0},
        {"entries in another order",
         [](ordered_json& f) { std::swap(f["chapters"][0], f["chapters"][2]); }, {}, 0},
        {"another source digest", [](ordered_json& f) { f["source_digest"] = std::string(64, 'b'); }, {}, 0},
        {"a chapter that is gone", [](ordered_json& f) { f["chapters"].push_back(f["chapters"][1]); }, {}, 0},
    };
    const testenv::Files stores = testenv::files_under(QDir(root).filePath(QStringLiteral("data")));
    for (const Row& row : rows) {
        const QList<std::pair<const char*, QByteArray>> files =
            row.change ? QList<std::pair<const char*, QByteArray>>{{"compact", compact(row.change)},
                                                                  {"written layout", written(row.change)}}
                       : QList<std::pair<const char*, QByteArray>>{{"as given", row.bytes}};
        for (const auto& [layout, bytes] : files) {
            SCOPED_TRACE(std::string(row.what) + ", " + layout);
            testenv::write_file(path, bytes);
            FastClassificationResult result;
            ASSERT_NO_THROW(result = classifier.scan(proposal));
            EXPECT_EQ(result.analyzed_chapters, row.analysed);
            EXPECT_EQ(result.cache_hits, 3 - row.analysed);
            EXPECT_EQ(testenv::read_file(path), good_file);
            EXPECT_EQ(testenv::files_under(QDir(root).filePath(QStringLiteral("data"))), stores);
        }
    }
}

TEST_F(ClassifierBook, UnreadableStoreFailsTheScanBeforeAnythingIsWritten) {
    const ImportProposal proposal = proposal_of(three_chapters());
    const QString characters = BookPaths(root).characters();
    const QByteArray stored = testenv::read_file(characters);
    testenv::write_file(characters, "[{\"name\": ");
    Classifier classifier(root);  // its recognisers were built without the characters
    try {
        classifier.scan(proposal);
        FAIL() << "the scan went on without the characters";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(utf8("無法讀取人物資料：")));
    }
    EXPECT_FALSE(QFileInfo::exists(cache_file(proposal)));

    testenv::write_file(characters, stored);
    const FastClassificationResult result = classifier.scan(proposal);
    const ClassificationCandidate* lin = candidate(result.candidates, QStringLiteral("character"), utf8("林默"));
    ASSERT_NE(lin, nullptr);
    EXPECT_EQ(lin->status, QStringLiteral("existing"));
    EXPECT_TRUE(QFileInfo::exists(cache_file(proposal)));
}

TEST_F(ClassifierBook, OneChapterAndScanChapter) {
    const Chapter only = chapter("第一章", "林默擊敗了一頭赤焰狼，轉身離去。林默又擊敗了一頭赤焰狼。");
    const FastClassificationResult result = Classifier(root).scan(proposal_of({only}));
    EXPECT_EQ(result.chapters.size(), 1);
    const ClassificationCandidate* wolf = candidate(result.candidates, QStringLiteral("monster"), utf8("赤焰狼"));
    ASSERT_NE(wolf, nullptr);
    EXPECT_EQ(wolf->status, QStringLiteral("new"));
    // Two rule matches and the recogniser's mention of the name, found twice.
    EXPECT_EQ(wolf->occurrences, 4);

    Classifier classifier(root);
    EXPECT_EQ(classifier.scan_chapter(only), result.candidates);
}

}  // namespace
