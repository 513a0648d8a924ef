/*
 * Tests ProposalApplier against a real two-chapter book on disk. A continuation and a new chapter
 * must each pass with the same three checks and leave a byte-exact snapshot. Each refusal or
 * failure must leave the novel file byte for byte as it was. A missing or broken novel file is
 * tested last. SeamApplier lets a case swap in a failing save or a differing read-back. Book
 * builds the fixture and a proposal whose document_hash comes from the file at that moment, so a
 * change made after proposal() makes the hash stale.
 */
#include "app/auto_writer/auto_writer_engine.h"
#include "app/auto_writer/proposal_applier.h"
#include "app/common/errors.h"
#include "tests/novel_context/context_book.h"

#include "tests/common/qstring_printer.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>

namespace proposal_applier_test {

using namespace context_book;

namespace {

// The check texts apply() appends as its steps pass. A list that stops at STEP2, or is empty,
// shows where a refusal happened. RESTORED is the warning for a failure that was rolled back from
// the backup.
const QString STEP2 = QStringLiteral("小說版本與產生草稿時一致");
const QString STEP4 = QStringLiteral("寫入前版本備份已建立");
const QString STEP9 = QStringLiteral("小說 JSON 已安全寫入並完成內容核對");
const QString RESTORED = QStringLiteral("已自動還原寫入前版本");

// The applier with its write or read-back replaced.
class SeamApplier : public ProposalApplier {
public:
    using ProposalApplier::ProposalApplier;
    // Both are empty by default, and then save and read_back fall through to the base class, so an
    // unprepared SeamApplier acts like ProposalApplier.
    std::function<void(const NovelDocument&)> on_save;
    std::function<NovelDocument()> on_read_back;

protected:
    void save(const NovelDocument& document) const override {
        on_save ? on_save(document) : ProposalApplier::save(document);
    }
    NovelDocument read_back() const override { return on_read_back ? on_read_back() : ProposalApplier::read_back(); }
};

struct Book : ContextBook {
    // proposal() targets c2, so its current text is the original_content a continuation has to
    // match.
    Book() { novel({chapter("c1", "第一章", "林凡出發。"), chapter("c2", "第二章", "雨夜。")}); }
    NovelDocument load() const { return NovelRepository(paths().novel()).load(); }
    // proposal() calls this while it is being built, which binds the proposal to the file's state
    // at that moment.
    QString hash() const { return AutoWriterEngine::document_hash(load()); }
    QStringList snapshots() const {
        // Snapshots are counted by file-name pattern in the applier's history_root.
        return QDir(ProposalApplier(root).versions().history_root).entryList({"auto_write_*.json"}, QDir::Files);
    }
    AutoWriteProposal proposal(const QString& action = "continue") const {
        // "new" has no original content and a new title. Any other action appends a paragraph to
        // c2's current text.
        const bool is_new = action == "new";
        return AutoWriteProposal({.action = action,
                                  .title = is_new ? "第三章" : "第二章",
                                  .chapter_id = QString("c2"),
                                  .original_content = is_new ? "" : "雨夜。",
                                  .proposed_content = is_new ? "晨光。" : "雨夜。\n\n風停了。",
                                  .requirement = "續寫",
                                  .document_hash = hash(),
                                  .compute_label = "中"});
    }
};

// A text of the expected list: exact, or a prefix when it ends with "…" (an operating system cause follows).
void expect_texts(const QStringList& actual, const QStringList& expected, const char* what) {
    // Sizes are compared first, and the message shows all actual texts; the ASSERT returns before
    // the loop could index past the end.
    ASSERT_EQ(actual.size(), expected.size()) << what << ": " << actual.join(" | ").toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // For example, expected "X：…" matches "X：disk full": the prefix is "X：" and the size test
        // requires at least one character of cause.
        if (expected[i].endsWith("…"))
            EXPECT_TRUE(actual[i].startsWith(expected[i].chopped(1)) && actual[i].size() >= expected[i].size())
                << what << ": " << actual[i].toStdString();
        else
            EXPECT_EQ(actual[i], expected[i]) << what;
    }
}

}  // namespace

TEST(ProposalApplierTest, WritesAContinuationAndANewChapter) {
    Book book;
    // These are the raw bytes, to compare with the snapshot.
    const QByteArray before = testenv::read_file(book.paths().novel());
    const ProposalApplier applier(book.root);

    const ApplyResult continued = applier.apply(book.proposal("continue"));
    EXPECT_TRUE(continued.passed()) << continued.summary().toStdString();
    EXPECT_EQ(continued.checks, QStringList({STEP2, STEP4, STEP9}));
    EXPECT_TRUE(continued.warnings.isEmpty());
    EXPECT_EQ(continued.chapter_id, "c2");
    EXPECT_TRUE(QFileInfo(continued.snapshot_path).fileName().startsWith("auto_write_"));
    // The snapshot holds the novel as it was, byte for byte.
    EXPECT_EQ(testenv::read_file(continued.snapshot_path), before);
    NovelDocument stored = book.load();
    ASSERT_EQ(stored.chapters.size(), 2);
    EXPECT_EQ(stored.chapters[1].content, "雨夜。\n\n風停了。");
    EXPECT_EQ(stored.chapters[1].title, "第二章");
    // Only the target chapter's updated_at moves; its created_at and chapter c1 keep TIME.
    EXPECT_EQ(stored.chapters[1].created_at, TIME);
    EXPECT_NE(stored.chapters[1].updated_at, TIME);
    EXPECT_EQ(stored.chapters[0].updated_at, TIME);

    // This proposal's hash is taken after the first write, so it is not stale.
    const ApplyResult added = applier.apply(book.proposal("new"));
    EXPECT_EQ(added.checks, QStringList({STEP2, STEP4, STEP9}));
    stored = book.load();
    ASSERT_EQ(stored.chapters.size(), 3);
    EXPECT_EQ(stored.chapters[2].title, "第三章");
    EXPECT_EQ(stored.chapters[2].content, "晨光。");
    // A new chapter gets a fresh id rather than the proposal's chapter_id of c2.
    EXPECT_EQ(added.chapter_id, stored.chapters[2].chapter_id);
    EXPECT_NE(added.chapter_id, "c2");
    // Each successful apply leaves one snapshot.
    EXPECT_EQ(book.snapshots().size(), 2);
}

TEST(ProposalApplierTest, RefusalsAndFailuresLeaveTheNovelAsItWas) {
    struct Case {
        const char* name;
        // Prepares the book and the applier, and may change the proposal.
        std::function<void(Book&, SeamApplier&, AutoWriteProposal&)> prepare;
        // An expected text ending in "…" is matched as a prefix by expect_texts.
        QStringList errors, warnings, checks;
        // snapshot means apply got past the backup, so exactly one snapshot must exist. full_disk
        // makes writes to the novel file fail with ENOSPC during apply.
        bool snapshot = false;
        bool full_disk = false;
    };
    const Case cases[] = {
        {"the chapter re-saved with a new updated_at",
         [](Book& book, SeamApplier&, AutoWriteProposal&) {
             // prepare runs after proposal(), so this re-save changes the file after the hash was
             // taken, and the refusal comes before any check.
             NovelDocument document = book.load();
             document.chapters[0].touch();
             NovelRepository(book.paths().novel()).save(document);
         },
         {"草稿產生後小說資料已有變更；為避免覆蓋，請重新產生草稿"}, {}, {}},
        {"the target chapter gone",
         [](Book&, SeamApplier&, AutoWriteProposal& proposal) {
             auto fields = proposal.fields();
             // No chapter c9 exists, so the hash check passes but the target lookup fails.
             fields.chapter_id = QString("c9");
             proposal = AutoWriteProposal(fields);
         },
         {"找不到草稿指定的目標章節"}, {}, {STEP2}},
        {"the content changed under an equal hash",
         [](Book&, SeamApplier&, AutoWriteProposal& proposal) {
             auto fields = proposal.fields();
             // The hash still matches, but original_content no longer equals the stored chapter
             // text.
             fields.original_content = "雨夜";
             proposal = AutoWriteProposal(fields);
         },
         {"目標章節內容已改變，請重新產生草稿"}, {}, {STEP2}},
        {"novel_history not writable",
         [](Book&, SeamApplier& applier, AutoWriteProposal&) {
             // A regular file at history_root keeps the backup folder from being created.
             testenv::write_file(applier.versions().history_root, "a file where the folder belongs");
         },
         {"無法建立寫入前版本備份：…"}, {}, {STEP2}},
        {"a save that fails after writing",
         [](Book& book, SeamApplier& applier, AutoWriteProposal&) {
             // The document really is written before the throw, so the restore has actual work to
             // undo.
             applier.on_save = [&book](const NovelDocument& document) {
                 NovelRepository(book.paths().novel()).save(document);
                 throw RuntimeError("無法儲存小說資料：磁碟已滿");
             };
         },
         {"自動寫入失敗：無法儲存小說資料：磁碟已滿"}, {RESTORED}, {STEP2, STEP4}, true},
        {"a read-back mismatch",
         [](Book& book, SeamApplier& applier, AutoWriteProposal&) {
             applier.on_read_back = [&book] {
                 NovelDocument document = book.load();
                 // The read-back differs by one character from what was saved.
                 document.chapters[1].content += "。";
                 return document;
             };
         },
         {"自動寫入失敗：寫入後內容核對不一致"}, {RESTORED}, {STEP2, STEP4}, true},
        {"the new chapter's own validation",
         [](Book&, SeamApplier&, AutoWriteProposal& proposal) {
             auto fields = proposal.fields();
             fields.action = "new";
             // The title holds only a space and an ideographic space. The failure comes after the
             // backup, so a snapshot and a restore follow.
             fields.title = " \u3000";
             proposal = AutoWriteProposal(fields);
         },
         {"自動寫入失敗：章節名稱不可空白"}, {RESTORED}, {STEP2, STEP4}, true},
        {"a save and a restore that both fail", [](Book&, SeamApplier&, AutoWriteProposal&) {},
         {"自動寫入失敗：無法儲存小說資料：…", "版本自動還原失敗：版本還原失敗：…"}, {}, {STEP2, STEP4}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh book so that one case's writes or snapshots can't leak into the
        // next.
        Book book;
        SeamApplier applier(book.root);
        AutoWriteProposal proposal = book.proposal();
        c.prepare(book, applier, proposal);
        // Taken after prepare, because prepare may rewrite the file, as in the first case.
        const QByteArray before = testenv::read_file(book.paths().novel());
        ApplyResult result;
        {
            // The block limits the injected ENOSPC to apply itself, so the checks below run
            // without it.
            std::optional<ScopedWriteFailure> full_disk;
            if (c.full_disk) full_disk.emplace(book.paths().novel(), ENOSPC);
            result = applier.apply(proposal);
        }
        expect_texts(result.errors, c.errors, "errors");
        expect_texts(result.warnings, c.warnings, "warnings");
        EXPECT_EQ(result.checks, c.checks);
        EXPECT_FALSE(result.passed());
        // chapter_id is set only on success.
        EXPECT_TRUE(result.chapter_id.isEmpty());
        EXPECT_EQ(testenv::read_file(book.paths().novel()), before);
        if (c.snapshot) {
            // Kept even after a failed restore, for a manual one.
            ASSERT_EQ(book.snapshots().size(), 1);
            EXPECT_EQ(testenv::read_file(result.snapshot_path), before);
        } else {
            EXPECT_TRUE(result.snapshot_path.isEmpty());
        }
    }
}

TEST(ProposalApplierTest, ABookWithoutOrWithAnUnreadableNovel) {
    ContextBook book;
    // With the novel file gone, it is read as an empty novel.
    QFile::remove(book.paths().novel());
    const ProposalApplier applier(book.root);
    // Read as an empty novel: the hash matches, the snapshot has nothing to copy.
    const AutoWriteProposal proposal({.action = "new", .title = "第 1 章", .proposed_content = "開篇。",
                                      .document_hash = AutoWriterEngine::document_hash(NovelDocument())});
    const ApplyResult result = applier.apply(proposal);
    // The refusal comes at the backup step, before anything is written, so no novel file appears.
    EXPECT_EQ(result.errors, QStringList({"無法建立寫入前版本備份：找不到小說資料檔，無法建立版本備份"}));
    EXPECT_EQ(result.checks, QStringList({STEP2}));
    EXPECT_FALSE(QFileInfo::exists(book.paths().novel()));

    // This is truncated JSON. apply throws instead of returning errors, and the broken file is not
    // replaced.
    testenv::write_file(book.paths().novel(), "{\"chapters\": [");
    const QString message = message_of<RuntimeError>([&] { applier.apply(proposal); });
    EXPECT_TRUE(message.startsWith("無法讀取小說資料：")) << message.toStdString();
    EXPECT_EQ(testenv::read_file(book.paths().novel()), "{\"chapters\": [");
}

}  // namespace proposal_applier_test
