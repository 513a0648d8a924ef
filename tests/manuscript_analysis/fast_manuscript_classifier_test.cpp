// The fast classifier on temporary books: its per-chapter cache (hits after edits, insertions,
// retitles and a changed canon; damaged cache files), its statuses and order, alias folding, its
// identifiers, and stores that cannot be read.
#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/hashing.h"
#include "app/common/json_store.h"
#include "app/import_export/import_proposal.h"
#include "app/manuscript_analysis/fast_manuscript_classifier.h"
#include "tests/common/qstring_printer.h"
#include "tests/manuscript_analysis/recognition_test_book.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

namespace {

using Classifier = FastManuscriptClassifier;

// The source label, which together with the novel title names the cache file (see the layout
// test).
const QString SOURCE = utf8("目前新書文章");

// The format and title are fixed; only the chapters vary between tests.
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

// 林默 is in the canon from SetUp, and 蘇晴 appears in two chapters without being known.
QList<Chapter> three_chapters() {
    return {chapter("第一章", "林默走進北城。他擊敗了一頭赤焰狼，收服一隻小白。"),
            chapter("第二章", "林默施展火球術，眾人退後。蘇晴說：「我們走吧。」"),
            chapter("第三章", "林默抵達北城，發現了一座古塔。蘇晴說：「到了。」")};
}

// Returns a pointer into the given list, or nullptr; it stays valid only while that list lives.
const ClassificationCandidate* candidate(const QList<ClassificationCandidate>& list, const QString& category,
                                         const QString& name) {
    for (const ClassificationCandidate& c : list)
        if (c.category == category && c.name == name) return &c;
    return nullptr;
}

// Each candidate made here carries one evidence with the reason "規則".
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

// Only the unit id and title are set; merging reads the candidates and their evidences.
ChapterScan scan_of(const QList<ClassificationCandidate>& candidates, const char* title = "第一章") {
    ChapterScan scan;
    scan.unit_id = QStringLiteral("1:") + utf8(title);
    scan.chapter_title = utf8(title);
    scan.candidates = candidates;
    return scan;
}

class ClassifierBook : public ::testing::Test {
protected:
    // The book's folder, taken after SetUp adds 林默 with the alias 默哥.
    RecognitionTestBook book;
    QString root;

    void SetUp() override {
        book.character(utf8("林默"), utf8("默哥"), QStringLiteral("c1"));
        root = book.path();
    }
    QString cache_file(const ImportProposal& proposal) const {
        // A fresh classifier gives the path, so the path depends only on the book root, the source
        // path and the title.
        return Classifier(root).cache_path(proposal.source_path, proposal.document.novel_title);
    }
};

TEST_F(ClassifierBook, UnchangedSourceIsTakenWholeFromTheCache) {
    Classifier classifier(root);
    const ImportProposal proposal = proposal_of(three_chapters());
    // A first scan of a book with no cache file analyses every chapter and finds 林默 existing,
    // since he is in the canon.
    const FastClassificationResult first = classifier.scan(proposal);
    EXPECT_EQ(first.analyzed_chapters, 3);
    EXPECT_EQ(first.cache_hits, 0);
    EXPECT_EQ(first.source_label, SOURCE);
    EXPECT_EQ(first.source_digest, Classifier::source_digest_for_document(proposal.document));
    ASSERT_NE(candidate(first.candidates, QStringLiteral("character"), utf8("林默")), nullptr);
    EXPECT_EQ(candidate(first.candidates, QStringLiteral("character"), utf8("林默"))->status, QStringLiteral("existing"));

    // A second classifier reading the file the first one wrote takes all three chapters from it
    // and gives equal chapters and candidates.
    const FastClassificationResult second = Classifier(root).scan(proposal);
    EXPECT_EQ(second.analyzed_chapters, 0);
    EXPECT_EQ(second.cache_hits, 3);
    EXPECT_EQ(second.chapters, first.chapters);
    EXPECT_EQ(second.candidates, first.candidates);
}

// Chapters whose scans hold every kind of text the cache names by place: sentences with white
// space and line breaks inside, a summary, event lines quoting the text, known and new names, a
// character outside the basic plane and a lone surrogate.
QList<Chapter> varied_chapters() {
    QList<Chapter> chapters{
        chapter("第一章", "林默 走進\r\n北城的大門。他擊敗了一頭赤焰狼，收服一隻小白。\n\n林默拿到了鑰匙，轉身離去。",
                "林默初到北城，收服小白，拿到鑰匙。"),
        chapter("第二章", "林默施展火球術，眾人退後。蘇晴說：「我們走吧。」蘇晴加入天星盟，成為第一位弟子。"),
        chapter("第三章", "林默抵達北城，發現了一座古塔。\t蘇晴在𠀋石旁等他，說：「到了。」林默把鑰匙交給蘇晴。",
                "短摘要"),
        chapter("第四章", "默哥回到北城，遇見蘇晴。兩人在古塔前守夜，等待天明。"),
    };
    // The lone high surrogate is added after construction, so that it sits between two runs of
    // text.
    chapters[3].content += QChar(0xD800) + utf8("林默獨自離開北城，前往南方。");
    chapters[3].title += QChar(0xDC00);
    return chapters;
}

// A scan with a warm cache gives what a scan without one gives, byte for byte, and leaves the cache
// file that such a scan writes; only chapters whose position, title, text or summary changed are
// analysed again. (Every person of the chapters is known: the event recogniser keeps the new names
// it learns for its life, so a chapter analysed after others could otherwise differ by design.)
TEST_F(ClassifierBook, WarmScansGiveTheColdResultByteForByte) {
    // The path is taken again after the new character is added, before any classifier reads the
    // book.
    book.character(utf8("蘇晴"), QString(), QStringLiteral("c2"));
    book.path();
    const QList<Chapter> base = varied_chapters();
    // before is scanned first to fill the cache; analysed is how many chapters of chapters the
    // warm scan must do again.
    struct Row {
        const char* what;
        QList<Chapter> before;
        QList<Chapter> chapters;
        int analysed;
    };
    QList<Chapter> edited = base;
    edited[1].content += utf8("又一句。");
    QList<Chapter> summarised = base;
    summarised[2].summary = utf8("新的摘要，說明蘇晴在古塔旁等候。");
    QList<Chapter> inserted = base;
    inserted.prepend(chapter("序章", "開場白很短。"));
    QList<Chapter> moved = base;
    moved.swapItemsAt(0, 2);
    QList<Chapter> removed = base;
    removed.removeAt(1);
    QList<Chapter> retitled = base;
    retitled[1].title = utf8("第二章改");
    QList<Chapter> recased = base;
    recased[0].title = QStringLiteral("Chapter One");
    QList<Chapter> recased_again = recased;
    recased_again[0].title = QStringLiteral("CHAPTER ONE");  // a unit id folds letter case
    // Unit ids carry the position, so a chapter added at the front moves all four others: 5 of 5
    // are analysed; a swap of 0 and 2 changes two places, and removing the middle chapter moves
    // the last two.
    const Row rows[] = {
        {"unchanged", base, base, 0},
        {"edited text", base, edited, 1},
        {"edited summary", base, summarised, 1},
        {"chapter inserted first", base, inserted, 5},
        {"first and third swapped", base, moved, 2},
        {"middle chapter removed", base, removed, 2},
        {"last chapter removed", base, base.mid(0, 3), 0},
        {"retitled", base, retitled, 1},
        {"title letter case", base, recased, 1},
        {"same title, other case", recased, recased_again, 0},
    };
    // Each row gets its own classifier; the cold scan then runs on a new one with the file
    // removed, so no state is shared between the two.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ImportProposal proposal = proposal_of(row.chapters);
        const QString path = cache_file(proposal);
        Classifier classifier(root);
        classifier.scan(proposal_of(row.before));
        const FastClassificationResult warm = classifier.scan(proposal);
        EXPECT_EQ(warm.analyzed_chapters, row.analysed);
        // Every chapter not analysed again must be a hit: 4 chapters with 1 analysed give 3 hits.
        EXPECT_EQ(warm.cache_hits, row.chapters.size() - row.analysed);
        const QByteArray warm_file = testenv::read_file(path);

        ASSERT_TRUE(QFile::remove(path));
        const FastClassificationResult cold = Classifier(root).scan(proposal);
        EXPECT_EQ(cold.analyzed_chapters, row.chapters.size());
        EXPECT_EQ(warm.source_label, cold.source_label);
        EXPECT_EQ(warm.source_digest, cold.source_digest);
        EXPECT_EQ(warm.chapters, cold.chapters);
        EXPECT_EQ(warm.candidates, cold.candidates);
        EXPECT_EQ(warm.ai_evidence_text(), cold.ai_evidence_text());
        // The warm scan must also write the file the cold scan writes, so entries of chapters that
        // are gone do not stay in it.
        EXPECT_EQ(warm_file, testenv::read_file(path));
    }
}

TEST_F(ClassifierBook, ChangedCanonDropsTheCacheAndNewNamesBecomeExisting) {
    const ImportProposal proposal = proposal_of(three_chapters());
    const FastClassificationResult before = Classifier(root).scan(proposal);
    const ClassificationCandidate* su = candidate(before.candidates, QStringLiteral("character"), utf8("蘇晴"));
    ASSERT_NE(su, nullptr);
    // Unknown names found twice are new, as the existing comment notes.
    EXPECT_EQ(su->status, QStringLiteral("new"));  // found twice

    // Adding 蘇晴 changes the catalog, so every cached chapter is dropped and all three are analysed
    // again.
    book.character(utf8("蘇晴"), QString(), QStringLiteral("c2"));
    book.path();
    const FastClassificationResult after = Classifier(root).scan(proposal);
    EXPECT_EQ(after.analyzed_chapters, 3);
    EXPECT_EQ(candidate(after.candidates, QStringLiteral("character"), utf8("蘇晴"))->status, QStringLiteral("existing"));
}

// The parts of a cache file as its layout names them, to build files of every shape.
QByteArray leb128(quint64 value) {
    QByteArray bytes;
    for (; value >= 0x80; value >>= 7) bytes.append(char(value | 0x80));
    bytes.append(char(value));
    return bytes;
}
// A text is its UTF-16 unit count, then each unit low byte first: "ab" becomes 02 61 00 62 00.
QByteArray units_of(const QString& text) {
    QByteArray bytes = leb128(quint64(text.size()));
    for (const QChar c : text) bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}
// The signature is sha256_hex of the body, 64 hex characters, appended as Latin-1.
QByteArray signed_file(const QByteArray& body) { return body + sha256_hex(body).toLatin1(); }

// One chapter's entry; record is the bytes that encode gives for its scan.
struct CacheEntry {
    QString unit_id;
    QString digest;
    QByteArray record;
};
QByteArray cache_file_of(const QList<CacheEntry>& entries, const QString& catalog, const QString& source,
                         int version = FastClassificationCache::VERSION) {
    // Magic, version, catalog digest, source digest and entry count, followed by the entries in
    // the given order.
    QByteArray body = "SNSTAGE1" + leb128(quint64(version)) + units_of(catalog) + units_of(source) +
                      leb128(quint64(entries.size()));
    for (const CacheEntry& entry : entries)
        body += units_of(entry.unit_id) + units_of(entry.digest) + leb128(quint64(entry.record.size())) + entry.record;
    return signed_file(body);
}

TEST_F(ClassifierBook, CacheFileLayoutAndSize) {
    const ImportProposal proposal = proposal_of(varied_chapters());
    const FastClassificationResult result = Classifier(root).scan(proposal);
    const QString path = cache_file(proposal);
    // The name is the first 24 hex digits of the SHA-256 of "source|title", with a .json suffix,
    // even though the contents are binary.
    EXPECT_EQ(QFileInfo(path).fileName(),
              sha256_hex(utf8("目前新書文章|測試小說")).left(24) + QStringLiteral(".json"));
    EXPECT_TRUE(path.startsWith(QDir(root).absolutePath() + QStringLiteral("/.solvane/cache/manuscript_classification/")));
    QList<CacheEntry> entries;
    for (qsizetype i = 0; i < result.chapters.size(); ++i) {
        const ChapterScan& scan = result.chapters.at(i);
        // Each record is encoded against the chapter at the same index as its scan.
        entries.append({scan.unit_id, scan.digest, FastClassificationCache::encode(scan, proposal.document.chapters.at(i))});
    }
    const QByteArray file = testenv::read_file(path);
    // The file written by the scan equals the one built here from its parts, byte for byte.
    EXPECT_EQ(file, cache_file_of(entries, Classifier(root).build_catalog().digest(), result.source_digest));

    // The texts of the chapters are named, not repeated: a chapter of many known names, each found in
    // a long sentence, gives a record far smaller than its text.
    QString content;
    // 40 lines of the same long sentence, differing only in a number, each naming the known 林默.
    for (int i = 0; i < 40; ++i)
        content += utf8("林默在北城的城門下停住腳步，回頭望著遠方漸漸暗下來的群山與河流，第") + QString::number(i) +
                   utf8("次想起師父說過的話。\n");
    const Chapter long_chapter(utf8("長章"), content, QString());
    const FastClassificationResult long_result = Classifier(root).scan(proposal_of({long_chapter}));
    const ChapterScan& scan = long_result.chapters.front();
    ASSERT_FALSE(scan.key_sentences.isEmpty());
    ASSERT_FALSE(scan.candidates.isEmpty());
    const QByteArray record = FastClassificationCache::encode(scan, long_chapter);
    // The record must be under a tenth of the chapter's UTF-8 size.
    EXPECT_LT(record.size(), content.toUtf8().size() / 10);
    // decode needs the unit id, digest and chapter to rebuild the texts it names by place.
    EXPECT_EQ(FastClassificationCache::decode(record, scan.unit_id, scan.digest, long_chapter), scan);
}

// An empty text is written as its length alone, in the file and in a record, and reads back empty:
// chapters without a summary or without any text.
TEST_F(ClassifierBook, EmptyTextsAreTheirLengthAlone) {
    // Texts in which the scan finds nothing: each record holds the chapter's character count, a
    // table of one text (the empty summary, a literal of its length alone), the title as place 0 and
    // the summary as place 1, and no key sentences, event lines or candidates.
    const auto nothing_found = [](quint64 characters) {
        const char literal = 0;
        return leb128(characters) + leb128(1) + literal + units_of(QString()) + leb128(0) + leb128(1) + leb128(0) +
               leb128(0) + leb128(0);
    };
    // Two chapters with no text, one of them also with an explicitly empty summary, and one short
    // chapter in which nothing is found.
    const ImportProposal proposal =
        proposal_of({chapter("序", ""), chapter("第一章", "雨停了。"), chapter("空白", "", "")});
    // The character counts of the three chapters: "雨停了。" counts its punctuation, making 4.
    const quint64 characters[] = {0, 4, 0};
    const FastClassificationResult result = Classifier(root).scan(proposal);
    ASSERT_EQ(result.chapters.size(), 3);
    QList<CacheEntry> entries;
    for (qsizetype i = 0; i < result.chapters.size(); ++i) {
        SCOPED_TRACE(i);
        const ChapterScan& scan = result.chapters.at(i);
        const Chapter& chapter = proposal.document.chapters.at(i);
        const QByteArray record = nothing_found(characters[i]);
        EXPECT_EQ(FastClassificationCache::encode(scan, chapter), record);
        EXPECT_EQ(FastClassificationCache::decode(record, scan.unit_id, scan.digest, chapter), scan);
        entries.append({scan.unit_id, scan.digest, record});
    }
    // The whole file is built from these fixed records, so any byte added for an empty text would
    // show here.
    EXPECT_EQ(testenv::read_file(cache_file(proposal)),
              cache_file_of(entries, Classifier(root).build_catalog().digest(), result.source_digest));
    EXPECT_TRUE(result.chapters.front().summary.isEmpty());
    // All three records read back as hits with equal scans.
    const FastClassificationResult again = Classifier(root).scan(proposal);
    EXPECT_EQ(again.cache_hits, 3);
    EXPECT_EQ(again.chapters, result.chapters);
}

// A record read back against a chapter it was not made from, or cut short, is no scan.
TEST_F(ClassifierBook, RecordsThatDoNotFitTheirChapterAreNoScans) {
    const ImportProposal proposal = proposal_of(varied_chapters());
    const FastClassificationResult result = Classifier(root).scan(proposal);
    for (qsizetype i = 0; i < result.chapters.size(); ++i) {
        SCOPED_TRACE(i);
        const ChapterScan& scan = result.chapters.at(i);
        const Chapter& chapter = proposal.document.chapters.at(i);
        const QByteArray record = FastClassificationCache::encode(scan, chapter);
        EXPECT_EQ(FastClassificationCache::decode(record, scan.unit_id, scan.digest, chapter), scan);
        // Every proper prefix, including the empty one, is refused rather than read as a shorter
        // scan.
        for (qsizetype cut = 0; cut < record.size(); ++cut)
            ASSERT_FALSE(FastClassificationCache::decode(record.first(cut), scan.unit_id, scan.digest, chapter)) << cut;
        // One trailing byte is refused as well, so a record must be read to its exact end.
        EXPECT_FALSE(FastClassificationCache::decode(record + '\0', scan.unit_id, scan.digest, chapter));
        // The same title with empty content and summary cannot carry the record's texts, so the
        // record is refused.
        EXPECT_FALSE(FastClassificationCache::decode(record, scan.unit_id, scan.digest, Chapter(chapter.title, {}, {})));
    }
    // A text whose length counts the byte that spells it ends the record short: the reader stops at
    // the record's end instead of reading on into what follows it (here a text of 2^40 units).
    const QByteArray bytes = QByteArray("\x00\x02\x00\x01\xAA\xBB\x00", 7) + leb128(quint64(1) << 40);
    const ChapterScan& first = result.chapters.front();
    // Only the first five bytes are given, so the long length that follows must never be reached.
    EXPECT_FALSE(FastClassificationCache::decode(QByteArrayView(bytes).first(5), first.unit_id, first.digest,
                                                 proposal.document.chapters.front()));
}

TEST(FastManuscriptClassifierIds, DigestsAndUnitIds) {
    // The unit id is the given position, a colon and the title; 2 and "Chapter ẞ" give "2:chapter
    // ss", so the title is case-folded, with ẞ becoming ss.
    EXPECT_EQ(Classifier::unit_id(3, utf8("第三章")), utf8("3:第三章"));
    EXPECT_EQ(Classifier::unit_id(2, QStringLiteral("Chapter ẞ")), QStringLiteral("2:chapter ss"));
    const NovelDocument document(utf8("書"), {chapter("一", "甲"), chapter("二", "乙", "丙")});
    // A chapter without a summary is hashed as its content, "\n<summary>\n" and nothing after it.
    const QString first = sha256_hex(QByteArray("\xE7\x94\xB2\n<summary>\n"));
    const QString second = sha256_hex(utf8("乙\n<summary>\n丙"));
    // The document digest hashes the chapter digests joined by '|' in chapter order.
    EXPECT_EQ(Classifier::source_digest_for_document(document), sha256_hex(first + u'|' + second));
    // The path is lowercased but the title "T" is not, and the identity is the first 24 hex
    // digits.
    EXPECT_EQ(Classifier::source_identity(QStringLiteral("/Books/A.TXT"), QStringLiteral("T")),
              sha256_hex(QStringLiteral("/books/a.txt|T")).left(24));
}

TEST(FastManuscriptClassifierIds, CatalogDigestIsSortedCompactJson) {
    RecognitionTestBook book;
    // 林默 is both a character and a skill, and his aliases are separated by a comma and "；".
    book.character(utf8("林默"), utf8("小默, X ；默"), QStringLiteral("c1"))
        .world(QStringLiteral("skill"), utf8("林默"), QStringLiteral("w1"))
        .map(QStringLiteral("faction"), utf8("天星盟"), QStringLiteral("m1"))
        .map(QStringLiteral("city"), QStringLiteral("Ab"), QStringLiteral("m2"));
    const StageOneCatalog catalog = Classifier(book.path()).build_catalog();
    // 小默 becomes a name while the aliases X and 默 do not, and the city "Ab" is held as "ab".
    EXPECT_EQ(catalog.names(), (QStringList{utf8("林默"), utf8("小默"), utf8("天星盟"), QStringLiteral("ab")}));
    // The digest hashes JSON of name to sorted categories with its keys sorted, the city being
    // recorded as location, with ", " and ": " separators.
    EXPECT_EQ(catalog.digest(),
              sha256_hex(utf8(R"({"ab": ["location"], "天星盟": ["faction"], "小默": ["character"], "林默": ["character", "skill"]})")));
}

TEST(FastManuscriptClassifierIds, RememberedNamesJoinTheCatalog) {
    RecognitionTestBook book;
    const QString root = book.path();
    // An accepted entity in the author's analysis memory, with one alias and one category.
    testenv::write_file(BookPaths(root).author_analysis_memory(),
                        utf8(R"({"version": 1, "accepted_entities": {"x": {"name": "赤焰狼", "categories": ["monster"],)"
                             R"( "aliases": ["赤狼"]}}, "preferences": {}})")
                            .toUtf8());
    const StageOneCatalog catalog = Classifier(root).build_catalog();
    // The remembered name and its alias both carry its categories.
    EXPECT_EQ(catalog.categories(utf8("赤焰狼")), QStringList{QStringLiteral("monster")});
    EXPECT_EQ(catalog.categories(utf8("赤狼")), QStringList{QStringLiteral("monster")});
    // A memory that cannot be read is no memory, never a failed scan.
    testenv::write_file(BookPaths(root).author_analysis_memory(), "{");
    // After the memory is damaged, the catalog holds no names and no exception is raised.
    EXPECT_TRUE(Classifier(root).build_catalog().names().isEmpty());
}

TEST(FastManuscriptClassifierMerge, StatusesAndOrder) {
    RecognitionTestBook book;
    // 林默 is known as a character and an item, 青鋒劍 and 火球術 only as items, and 玄鐵盾 as equipment.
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
    // The two scans are merged into one candidate per key, and each is given a status against the
    // catalog.
    const QList<ClassificationCandidate> merged = Classifier::merge_and_classify(scans, catalog);
    QStringList rows;
    for (const ClassificationCandidate& c : merged) rows.append(c.status + u' ' + c.category + u' ' + c.name);
    // Conflicts come first, then review, new and existing, and within each status the rows run by
    // category and then by name, as listed.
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
    // The wolf's two findings from two chapters join into one candidate, summing 1+1 occurrences
    // and keeping both evidences.
    EXPECT_EQ(wolf->occurrences, 2);
    EXPECT_EQ(wolf->evidences.size(), 2);
}

TEST(FastManuscriptClassifierMerge, MergeSumsOccurrencesAndKeepsFiveDistinctEvidences) {
    RecognitionTestBook book;
    const StageOneCatalog catalog = Classifier(book.path()).build_catalog();
    QList<ChapterScan> scans;
    for (int i = 0; i < 7; ++i) {
        // Excerpts 0 to 5, then 0 again.
        const QByteArray excerpt = QByteArray::number(i % 6);  // the seventh repeats the first
        scans.append(scan_of({made("monster", "赤焰狼", i == 4 ? "高" : "中", 2, "第一章", excerpt.constData())}));
    }
    const QList<ClassificationCandidate> merged = Classifier::merge_and_classify(scans, catalog);
    ASSERT_EQ(merged.size(), 1);
    // 7 scans × 2 occurrences make 14, and the one 高 among the 中 findings wins.
    EXPECT_EQ(merged[0].occurrences, 14);
    EXPECT_EQ(merged[0].confidence, utf8("高"));
    QStringList excerpts;
    for (const ClassificationEvidence& e : merged[0].evidences) excerpts.append(e.excerpt);
    // Of the six distinct excerpts, only the first five are kept, and the repeated 0 is not added
    // twice.
    EXPECT_EQ(excerpts, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}));
    // The chapter scans themselves are left as they were.
    EXPECT_EQ(scans[4].candidates[0].occurrences, 2);
}

TEST(FastManuscriptClassifierMerge, AliasFolding) {
    RecognitionTestBook book;
    // 南門 becomes a known place in the catalog, which the fifth row relies on.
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
        // Both lists are sorted, so only which candidates remain and their counts are compared,
        // not their order.
        kept.sort();
        QStringList expected = row.kept;
        expected.sort();
        EXPECT_EQ(kept, expected);
    }
}

// Cache files that are damaged, foreign, of another version or catalog: the scan succeeds, takes
// from the file only what fits, gives the cold scan's result, rewrites the file as a cold scan
// writes it and leaves the book's stores as they were.
TEST_F(ClassifierBook, DamagedOrForeignCacheFilesCountAsEmpty) {
    const ImportProposal proposal = proposal_of(varied_chapters());
    const FastClassificationResult cold = Classifier(root).scan(proposal);
    const QString path = cache_file(proposal);
    // The file the cold scan wrote, which every row must leave behind again.
    const QByteArray good = testenv::read_file(path);
    const QString catalog = Classifier(root).build_catalog().digest();
    QList<CacheEntry> entries;
    for (qsizetype i = 0; i < cold.chapters.size(); ++i) {
        const ChapterScan& scan = cold.chapters.at(i);
        entries.append({scan.unit_id, scan.digest, FastClassificationCache::encode(scan, proposal.document.chapters.at(i))});
    }
    // This checks that the helpers rebuild the written file exactly, so the changed files below
    // differ only by what each row alters.
    ASSERT_EQ(cache_file_of(entries, catalog, cold.source_digest), good);
    const auto with = [&](const std::function<void(QList<CacheEntry>&)>& change) {
        QList<CacheEntry> changed = entries;
        change(changed);
        return cache_file_of(changed, catalog, cold.source_digest);
    };
    QByteArray flipped = good;
    // Flipping the low bit of a middle byte leaves the length as it was but breaks the signature.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x01);
    // The same scans in a JSON object, the form an older layout used.
    ordered_json old_layout{{"cache_version", 6}, {"catalog_digest", to_std(catalog)},
                            {"source_digest", to_std(cold.source_digest)}, {"chapters", ordered_json::array()}};
    for (const ChapterScan& scan : cold.chapters) old_layout["chapters"].push_back(scan.to_dict());
    struct Row {
        const char* what;
        QByteArray bytes;
        int analysed;
    };
    // Damage to the whole file makes all 4 chapters be analysed; damage to one entry makes only
    // that chapter be analysed again.
    const Row rows[] = {
        {"empty", QByteArray(), 4},
        {"the earlier JSON layout", QByteArray::fromStdString(dump_json(old_layout, JsonTextOptions::store()) + '\n'), 4},
        {"cut short", good.first(good.size() - 1), 4},
        {"cut in half", good.first(good.size() / 2), 4},
        {"one byte changed", flipped, 4},
        {"a byte after the end", good + '\n', 4},
        {"digest in upper case", good.chopped(64) + good.last(64).toUpper(), 4},
        {"another magic", signed_file("SNSTAGE2" + good.chopped(64).mid(8)), 4},
        {"another version", cache_file_of(entries, catalog, cold.source_digest, FastClassificationCache::VERSION + 1), 4},
        {"another catalog", cache_file_of(entries, QString(64, u'a'), cold.source_digest), 4},
        {"entries cut off", signed_file(good.chopped(64).chopped(1)), 4},
        {"a record cut short", with([](auto& e) { e[1].record.chop(1); }), 1},
        {"a record with a byte more", with([](auto& e) { e[2].record.append('\0'); }), 1},
        {"a stale digest", with([](auto& e) { e[3].digest = QString(64, u'0'); }), 1},
        {"two entries with one unit id, the later stale",
         with([](auto& e) { e.append({e[0].unit_id, QString(64, u'0'), e[0].record}); }), 1},
        {"two entries with one unit id, the later good",
         with([](auto& e) {
             // The appended copy is the good one, and the earlier entry is made stale, so the
             // later entry for a unit id is the one read.
             e.append(e[0]);
             e[0].digest = QString(64, u'0');
         }),
         0},
        {"entries in another order", with([](auto& e) { e.swapItemsAt(0, 3); }), 0},
        {"a chapter that is gone", with([](auto& e) { e.append({QStringLiteral("9:x"), e[1].digest, e[1].record}); }), 0},
        {"another source digest", cache_file_of(entries, catalog, QString(64, u'b')), 0},
    };
    // A snapshot of the book's data stores, which no row may change.
    const testenv::Files stores = testenv::files_under(QDir(root).filePath(QStringLiteral("data")));
    // One classifier serves every row.
    Classifier classifier(root);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row's bytes replace the file before the scan.
        testenv::write_file(path, row.bytes);
        FastClassificationResult result;
        ASSERT_NO_THROW(result = classifier.scan(proposal));
        EXPECT_EQ(result.analyzed_chapters, row.analysed);
        EXPECT_EQ(result.cache_hits, 4 - row.analysed);
        EXPECT_EQ(result.chapters, cold.chapters);
        EXPECT_EQ(result.candidates, cold.candidates);
        // Every scan leaves behind the good file whatever it read.
        EXPECT_EQ(testenv::read_file(path), good);
        EXPECT_EQ(testenv::files_under(QDir(root).filePath(QStringLiteral("data"))), stores);
    }
}

// A cache that cannot be written fails the scan with the cause in words the author reads; nothing
// is left behind and no store changes.
TEST_F(ClassifierBook, AFailedCacheWriteFailsTheScan) {
    const ImportProposal proposal = proposal_of(three_chapters());
    const QString path = cache_file(proposal);
    // A folder at the file's path makes the write fail.
    ASSERT_TRUE(QDir().mkpath(path));  // a folder where the file belongs
    const testenv::Files stores = testenv::files_under(QDir(root).filePath(QStringLiteral("data")));
    try {
        Classifier(root).scan(proposal);
        FAIL() << "the scan succeeded without its cache";
    } catch (const RuntimeError& error) {
        // The message names the cause and the path.
        EXPECT_EQ(error.message(), utf8("無法儲存快速掃描快取：路徑是資料夾，不是檔案: ") + path);
    }
    // The parent folder holds only that folder, so no temporary file is left beside it.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(path).fileName()});
    EXPECT_TRUE(QDir(path).isEmpty());
    EXPECT_EQ(testenv::files_under(QDir(root).filePath(QStringLiteral("data"))), stores);
}

TEST_F(ClassifierBook, UnreadableStoreFailsTheScanBeforeAnythingIsWritten) {
    const ImportProposal proposal = proposal_of(three_chapters());
    const QString characters = BookPaths(root).characters();
    const QByteArray stored = testenv::read_file(characters);
    // The characters store is cut off in the middle of its JSON.
    testenv::write_file(characters, "[{\"name\": ");
    Classifier classifier(root);  // its recognisers were built without the characters
    try {
        classifier.scan(proposal);
        FAIL() << "the scan went on without the characters";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(utf8("無法讀取人物資料：")));
    }
    // The failure comes before the cache is written, so no file exists.
    EXPECT_FALSE(QFileInfo::exists(cache_file(proposal)));

    testenv::write_file(characters, stored);
    // The same classifier, once the store is restored, reads it at scan time and finds 林默
    // existing.
    const FastClassificationResult result = classifier.scan(proposal);
    const ClassificationCandidate* lin = candidate(result.candidates, QStringLiteral("character"), utf8("林默"));
    ASSERT_NE(lin, nullptr);
    EXPECT_EQ(lin->status, QStringLiteral("existing"));
    EXPECT_TRUE(QFileInfo::exists(cache_file(proposal)));
}

TEST_F(ClassifierBook, OneChapterAndScanChapter) {
    // One chapter in which the wolf is beaten twice.
    const Chapter only = chapter("第一章", "林默擊敗了一頭赤焰狼，轉身離去。林默又擊敗了一頭赤焰狼。");
    const FastClassificationResult result = Classifier(root).scan(proposal_of({only}));
    EXPECT_EQ(result.chapters.size(), 1);
    const ClassificationCandidate* wolf = candidate(result.candidates, QStringLiteral("monster"), utf8("赤焰狼"));
    ASSERT_NE(wolf, nullptr);
    EXPECT_EQ(wolf->status, QStringLiteral("new"));
    // Two rule matches and the recogniser's mention of the name, found twice.
    EXPECT_EQ(wolf->occurrences, 4);

    Classifier classifier(root);
    // For a one-chapter text, scan_chapter gives the same merged candidates as a full scan.
    EXPECT_EQ(classifier.scan_chapter(only), result.candidates);
}

}  // namespace
