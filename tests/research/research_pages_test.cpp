/*
 * Tests ResearchPanel and ResearchLibraryPanel against the local HTTP server, which answers a wiki
 * route and a news route. ResearchPanel sends a search to one of these by its mode and lists the
 * HTTPS results in a table. An approval writes the selected rows to the shared
 * ResearchReferenceRepository in a background job, then emits library_written and
 * research_approved with the approved text. ResearchLibraryPanel reads the same file and filters
 * its table by keyword. It toggles or deletes one entry against what is stored at that moment.
 * Dialogs go to the scripted prompter and browser opens go into the opened list, so every outcome
 * can be asserted without windows.
 */
#include "app/common/background_job.h"
#include "app/common/path_lock.h"
#include "app/common/record_removed.h"
#include "app/research/https_link_guard.h"
#include "app/research/novel_research_service.h"
#include "app/research/research_library_panel.h"
#include "app/research/research_panel.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

// Both addresses are given to the service, so a search's mode decides which of these two routes
// receives the request.
const QString WIKI = QStringLiteral("/w/api.php");
const QString NEWS = QStringLiteral("/api/v2/doc/doc");

// A news reply of `count` articles, https://n.example/<i>, titled 新聞<i>.
QByteArray news_reply(int count, const QByteArray& extra_article = "") {
    QByteArray items;
    for (int i = 0; i < count; ++i)
        items += (items.isEmpty() ? "" : ",") + QByteArray(R"({"url": "https://n.example/)") + QByteArray::number(i) +
                 R"(", "title": "新聞)" + QByteArray::number(i) + R"(", "domain": "n.example", "seendate": "2024"})";
    if (!extra_article.isEmpty()) items += (items.isEmpty() ? "" : ",") + extra_article;
    return R"({"articles": [)" + items + "]}";
}

class ResearchPagesTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    TempFolder home;
    // Kept as a path so tests can check that the file is absent or that its bytes are unchanged.
    QString library_path = home.file(QStringLiteral("references/research_references.json"));
    std::shared_ptr<ResearchReferenceRepository> repository = std::make_shared<ResearchReferenceRepository>(library_path);
    std::shared_ptr<const NovelResearchService> service =
        std::make_shared<const NovelResearchService>(server.url(WIKI), server.url(NEWS), true);
    ScriptedPrompter prompts;
    ScopedPrompter scoped{prompts};
    QList<QUrl> opened;

    ResearchPagesTest() {
        // Browser opens are collected in opened instead of launching anything; the destructor
        // clears the opener so later tests start without it.
        set_browser_opener([this](const QUrl& url) { opened.append(url); });
    }
    ~ResearchPagesTest() override { set_browser_opener(nullptr); }

    std::unique_ptr<ResearchPanel> research_page(bool with_store = true) {
        // With with_store false the page has no repository, and an approval then hands the results
        // on without writing.
        return std::make_unique<ResearchPanel>(with_store ? repository : nullptr, nullptr, service);
    }

    // Types the query, picks the mode and searches; waits for the search to end.
    void search(ResearchPanel& page, const QString& query, const QString& mode = QStringLiteral("trend")) {
        // Selects the combo row whose data equals mode; "trend" sends the search to the news
        // route.
        page.mode_combo()->setCurrentIndex(page.mode_combo()->findData(mode));
        page.query_edit()->setText(query);
        page.search_button()->click();
        ASSERT_TRUE(testenv::wait_until([&] { return !page.is_busy(); }));
    }

    // The item must exist, so row and column have to be inside the filled table.
    QString cell(const QTableWidget* table, int row, int column) const { return table->item(row, column)->text(); }

    // Approves the selection and waits for the approval's write to end.
    void approve(ResearchPanel& page) {
        page.approve_button()->click();
        ASSERT_TRUE(testenv::wait_until([&] { return !page.is_busy(); }));
    }

    // Every control of the page that could start a search or an approval, or change its topic.
    static QList<QWidget*> controls(const ResearchPanel& page) {
        // Presets are included because they also start searches; tests use this list to see
        // everything disabled during an approval and enabled again after.
        QList<QWidget*> all = {page.search_button(), page.mode_combo(), page.query_edit(), page.trends_button(),
                               page.select_all_button(), page.open_button(), page.approve_button()};
        for (QPushButton* preset : page.preset_buttons()) all.append(preset);
        return all;
    }
};

TEST_F(ResearchPagesTest, ASearchFillsTheTableWhileItsControlsWaitAndAPresetStartsNothingMeanwhile) {
    FakeReply slow = FakeReply::json(R"({"query": {"search": [
        {"title": "龍", "snippet": "<span>巨</span>龍&quot;傳說&quot; &lt;b&gt;", "timestamp": "2023-01-02T00:00:00Z"},
        {"title": "鳳凰"}]}})");
    // The 300 ms delay keeps the wiki search running long enough to inspect the page while it
    // waits.
    slow.delay_ms = 300;
    server.route("GET", WIKI, slow);
    // One generated article plus one whose title holds markup; both are HTTPS, so the news search
    // later lists two rows.
    server.route("GET", NEWS, FakeReply::json(news_reply(1, R"({"url": "https://m.example/x", "title": "<b>粗體</b>標題"})")));
    const auto page = research_page();
    // Index 0 is the wiki mode, which the srsearch parameter checked below confirms.
    page->mode_combo()->setCurrentIndex(0);
    page->query_edit()->setText(QStringLiteral("  龍   傳說 "));
    page->search_button()->click();

    ASSERT_TRUE(page->is_busy());
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("正在讀取網路來源..."));
    for (QWidget* control : std::initializer_list<QWidget*>{page->search_button(), page->mode_combo(), page->query_edit(),
                                                           page->trends_button(), page->select_all_button(),
                                                           page->open_button(), page->approve_button()})
        EXPECT_FALSE(control->isEnabled());
    // Presets stay enabled during a search; clicking one only fills the query and mode, and the
    // single request counted below shows it started nothing.
    for (QPushButton* preset : page->preset_buttons()) EXPECT_TRUE(preset->isEnabled());
    page->preset_buttons()[2]->click();
    EXPECT_EQ(page->query_edit()->text(), QStringLiteral("fantasy fiction trends"));
    EXPECT_EQ(page->mode_combo()->currentData().toString(), QStringLiteral("trend"));

    ASSERT_TRUE(testenv::wait_until([&] { return !page->is_busy(); }));
    ASSERT_EQ(server.request_count(), 1);
    // The query is trimmed and its inner run of spaces becomes a single '+' in the encoded
    // srsearch parameter.
    EXPECT_TRUE(server.requests()[0].query.contains(QStringLiteral("srsearch=%E9%BE%8D+%E5%82%B3%E8%AA%AA")));
    EXPECT_TRUE(page->search_button()->isEnabled());
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("找到 2 筆查核線索"));
    ASSERT_EQ(page->table()->rowCount(), 2);
    // The columns are source name, title and the date part of the timestamp, so
    // 2023-01-02T00:00:00Z shows as 2023-01-02.
    EXPECT_EQ(cell(page->table(), 0, 0), QStringLiteral("中文維基百科"));
    EXPECT_EQ(cell(page->table(), 0, 1), QStringLiteral("龍"));
    EXPECT_EQ(cell(page->table(), 0, 2), QStringLiteral("2023-01-02"));
    // The first row is selected automatically, and the summary shows that result's context text.
    EXPECT_EQ(page->selected_rows(), QList<int>{0});
    EXPECT_EQ(page->summary()->toPlainText(), page->results()[0].to_context());
    // The snippet's tags are dropped, leaving a space between 巨 and 龍, and its entities are
    // decoded, so the escaped <b> ends up as literal text.
    EXPECT_TRUE(page->summary()->toPlainText().endsWith(QStringLiteral("摘要：巨 龍\"傳說\" <b>")));

    // The preset waits for the button.
    page->search_button()->click();
    // This search uses the preset's query and trend mode, so it goes to the news route.
    ASSERT_TRUE(testenv::wait_until([&] { return !page->is_busy(); }));
    ASSERT_EQ(server.request_count(), 2);
    EXPECT_EQ(server.requests()[1].path, NEWS);
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("找到 2 筆近期新聞"));
    // Markup in an outside title stays text in the views.
    page->table()->selectRow(1);
    // The title's markup is shown character for character in both the cell and the summary.
    EXPECT_EQ(cell(page->table(), 1, 1), QStringLiteral("<b>粗體</b>標題"));
    EXPECT_TRUE(page->summary()->toPlainText().contains(QStringLiteral("標題：<b>粗體</b>標題")));
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(ResearchPagesTest, FailedAndEmptySearchesLeaveNoResultsAndWriteNothing) {
    server.route("GET", NEWS, FakeReply::json(news_reply(3)));
    const auto page = research_page();
    search(*page, QStringLiteral("舊的搜尋"));
    ASSERT_EQ(page->results().size(), 3);

    // An articles value that is an object instead of an array fails the search, and the three
    // earlier results are cleared.
    server.route("GET", NEWS, FakeReply::json(R"({"articles": {}})"));
    search(*page, QStringLiteral("壞的回覆"));
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("網路研究失敗"));
    ASSERT_EQ(prompts.message_boxes().size(), 1);
    EXPECT_EQ(prompts.message_boxes()[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts.message_boxes()[0].title, QStringLiteral("搜尋失敗"));
    EXPECT_EQ(prompts.message_boxes()[0].text, QStringLiteral("研究來源沒有回傳可辨識的 JSON 資料。"));
    EXPECT_TRUE(page->results().isEmpty());
    EXPECT_EQ(page->table()->rowCount(), 0);
    EXPECT_TRUE(page->summary()->toPlainText().isEmpty());

    // An http address is filtered out, so the search succeeds with no rows and a status saying no
    // HTTPS source was found.
    server.route("GET", NEWS, FakeReply::json(R"({"articles": [{"url": "http://plain.example", "title": "明文"}]})"));
    search(*page, QStringLiteral("只有明文"));
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("沒有找到可用的 HTTPS 來源"));
    EXPECT_EQ(page->table()->rowCount(), 0);
    // Searching never creates the library file; only an approval writes it.
    EXPECT_FALSE(QFileInfo::exists(library_path));
}

TEST_F(ResearchPagesTest, ShortQueriesAreRefusedWithoutARequestAndAnEmptyLineOpensTrendsForTheNovelWord) {
    const auto page = research_page();
    // Trimmed to one character, which is under the two-character minimum; the search button,
    // trends button and preset each show the same notice.
    page->query_edit()->setText(QStringLiteral(" 字 "));
    page->search_button()->click();
    page->trends_button()->click();
    page->use_trend_preset(QStringLiteral("x"));
    ASSERT_EQ(prompts.shown.size(), 3);
    for (const auto& shown : prompts.shown) {
        EXPECT_EQ(shown.title, QStringLiteral("搜尋內容不足"));
        EXPECT_EQ(shown.text, QStringLiteral("搜尋內容至少需要 2 個字。"));
    }
    EXPECT_FALSE(page->is_busy());
    EXPECT_EQ(server.request_count(), 0);
    EXPECT_TRUE(opened.isEmpty());

    // An empty line opens trends for a default word, while a filled line opens trends for the
    // trimmed query with its spaces joined by '+'.
    page->query_edit()->clear();
    page->trends_button()->click();
    page->query_edit()->setText(QStringLiteral(" 奇幻  小說 "));
    page->trends_button()->click();
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://trends.google.com/trends/explore?geo=TW&q=%E5%B0%8F%E8%AA%AA")),
                                   QUrl(QStringLiteral("https://trends.google.com/trends/explore?geo=TW&q=%E5%A5%87%E5%B9%BB+%E5%B0%8F%E8%AA%AA"))}));
}

TEST_F(ResearchPagesTest, OpeningASourceNeedsASelectionAndAParsedHttpsAddress) {
    // The space in the host makes this address fail to parse, so opening it is blocked with a
    // warning.
    server.route("GET", NEWS, FakeReply::json(news_reply(1, R"({"url": "https://bad host.example/x", "title": "壞網址"})")));
    const auto page = research_page();
    search(*page, QStringLiteral("開啟來源"));
    // Opening with no row selected gives a notice and opens nothing.
    page->table()->clearSelection();
    page->open_button()->click();
    page->table()->selectRow(0);
    page->open_button()->click();
    page->table()->selectRow(1);
    page->open_button()->click();
    // Only the valid address reached the opener.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://n.example/0"))});
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("請先選取一筆來源。"));
    EXPECT_EQ(prompts.shown[1].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts.shown[1].title, QStringLiteral("網址已阻擋"));
    EXPECT_EQ(prompts.shown[1].text, QStringLiteral("只允許開啟 HTTPS 來源。"));
}

TEST_F(ResearchPagesTest, ApprovalStoresTheFirstEightRowsUnderTheEditedLineAndHandsTheirTextsOn) {
    // Rows 0..11; row 12 repeats the address of row 1.
    server.route("GET", NEWS,
                 FakeReply::json(news_reply(12, R"({"url": "https://n.example/1", "title": "再一次", "domain": "n.example"})")));
    // A disabled entry already stored at row 0's address under an older topic; the approval should
    // refresh it in place.
    ResearchReference off = ResearchReference::from_result(
        {QStringLiteral("舊"), QStringLiteral("https://n.example/0"), QString(), QString(), QString(), QStringLiteral("trend")},
        QStringLiteral("舊主題"));
    off.enabled = false;
    repository->save_all({off});
    const auto page = research_page();
    QSignalSpy approved(page.get(), &ResearchPanel::research_approved);
    search(*page, QStringLiteral("題材 趨勢"));

    // An approval with nothing selected shows a notice and emits nothing.
    page->table()->clearSelection();
    page->approve_button()->click();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("尚未選取"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("請先選取要核准的來源。"));
    EXPECT_EQ(approved.count(), 0);

    // All 13 rows are selected, but only the first eight rows are stored.
    page->select_all_button()->click();
    EXPECT_EQ(page->selected_rows().size(), 13);
    // The edited query, trimmed, becomes the topic of every stored entry, replacing the topic of
    // the search that produced the rows.
    page->query_edit()->setText(QStringLiteral("  改過的主題 "));
    approve(*page);
    ASSERT_EQ(approved.count(), 1);
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("已核准並保存 8 筆來源，AI 正在整理"));
    const QList<ResearchReference> stored = repository->load_all();
    // Eight entries: the refreshed old one at row 0's address plus rows 1 to 7; rows 8 to 12 fall
    // past the limit.
    ASSERT_EQ(stored.size(), 8);
    // The refreshed entry keeps its id and its first position and is enabled again, so an approval
    // never duplicates a stored address.
    EXPECT_EQ(stored[0].reference_id, off.reference_id);
    EXPECT_TRUE(stored[0].enabled);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(stored[i].url, QStringLiteral("https://n.example/%1").arg(i));
        EXPECT_EQ(stored[i].topic, QStringLiteral("改過的主題"));
    }
    QStringList blocks;
    for (const ResearchReference& entry : stored) blocks.append(entry.to_context());
    const QString text = approved[0][0].toString();
    // The emitted text is the header, the approval time as yyyy-MM-dd HH:mm, a reminder line and a
    // blank line, followed by the entries' context blocks.
    const QRegularExpression head(QStringLiteral("^【使用者核准的網路研究資料】\n核准時間：\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d\n"
                                                 "提醒：以下是來源摘要，AI 必須區分已知事實、來源主張與創作建議。\n\n"));
    const QRegularExpressionMatch match = head.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    // The blocks follow storage order and are separated by blank lines.
    EXPECT_EQ(text.mid(match.capturedLength()), blocks.join(QStringLiteral("\n\n")));

    // Two selected rows of one address refresh one entry, and the text lists it twice.
    page->table()->clearSelection();
    // Rows 1 and 12 share an address: one entry is refreshed and takes row 12's title, the count
    // stays 8, but the text and the status count both rows.
    page->table()->selectionModel()->select(page->table()->model()->index(1, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    page->table()->selectionModel()->select(page->table()->model()->index(12, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    approve(*page);
    ASSERT_EQ(approved.count(), 2);
    EXPECT_EQ(repository->load_all().size(), 8);
    EXPECT_EQ(repository->load_all()[1].title, QStringLiteral("再一次"));
    EXPECT_EQ(approved[1][0].toString().count(QStringLiteral("網址：https://n.example/1\n")), 2);
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("已核准並保存 2 筆來源，AI 正在整理"));
    // Approving does not clear the results.
    EXPECT_EQ(page->results().size(), 13);
}

TEST_F(ResearchPagesTest, AnUnreadableLibraryRefusesTheApprovalAndAPageWithoutAStoreHandsOnTheResults) {
    server.route("GET", NEWS, FakeReply::json(news_reply(2)));
    // An entries array holding a number fails to load, so the approval is refused before anything
    // is written.
    testenv::write_file(library_path, "{\"entries\": [1]}");
    const auto page = research_page();
    QSignalSpy approved(page.get(), &ResearchPanel::research_approved);
    search(*page, QStringLiteral("壞的參考庫"));
    const QString status = page->status_label()->text();
    approve(*page);
    EXPECT_EQ(approved.count(), 0);
    EXPECT_EQ(page->status_label()->text(), status);
    // After the refusal every control is enabled again and the status keeps the search's text.
    for (const QWidget* control : controls(*page)) EXPECT_TRUE(control->isEnabled());
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("critical"));
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("參考庫儲存失敗"));
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("研究參考庫內容不正確：")));
    EXPECT_EQ(testenv::read_file(library_path), "{\"entries\": [1]}");

    // Without a store the approval emits during the click, with no background write, and its text
    // ends with the auto-selected first result.
    const auto bare = research_page(false);
    QSignalSpy bare_approved(bare.get(), &ResearchPanel::research_approved);
    search(*bare, QStringLiteral("無參考庫"));
    bare->approve_button()->click();
    ASSERT_EQ(bare_approved.count(), 1);
    EXPECT_TRUE(bare_approved[0][0].toString().endsWith(QStringLiteral("\n\n") + bare->results()[0].to_context()));
    EXPECT_EQ(testenv::read_file(library_path), "{\"entries\": [1]}");
}

// The library is written in a background job; the job waits here for the library's lock, held by
// the test as by another writer of the process.
TEST_F(ResearchPagesTest, AnApprovalWritesInTheBackgroundAndAPageGoneBeforeTheWriteWritesNothing) {
    server.route("GET", NEWS, FakeReply::json(news_reply(3)));
    const auto page = research_page();
    QSignalSpy approved(page.get(), &ResearchPanel::research_approved);
    // Collects each library list that library_written carries, to compare it with the stored file
    // afterwards.
    QList<QList<ResearchReference>> written;
    QObject::connect(page.get(), &ResearchPanel::library_written,
                     [&](const QList<ResearchReference>& library) { written.append(library); });
    // approving_changed fires true when the write starts and false when it ends.
    QSignalSpy approving(page.get(), &ResearchPanel::approving_changed);
    search(*page, QStringLiteral("題材 趨勢"));
    page->select_all_button()->click();
    {
        // While the lock is held, the background job cannot write.
        const PathLockGuard held(library_path);
        page->approve_button()->click();
        EXPECT_TRUE(page->is_approving());
        EXPECT_TRUE(page->is_busy());
        EXPECT_EQ(page->status_label()->text(), ResearchPanel::APPROVING_STATUS);
        for (const QWidget* control : controls(*page)) EXPECT_FALSE(control->isEnabled());
        // Neither a second approval nor a search starts meanwhile.
        page->approve_selected();
        page->use_trend_preset(QStringLiteral("web novel trends"));
        QCoreApplication::processEvents();
        EXPECT_EQ(server.request_count(), 1);
        EXPECT_EQ(approved.count(), 0);
        // Nothing reaches the disk while the lock is held.
        EXPECT_FALSE(QFileInfo::exists(library_path));
        ASSERT_EQ(approving.count(), 1);
        EXPECT_TRUE(approving[0][0].toBool());
    }
    ASSERT_TRUE(testenv::wait_until([&] { return !page->is_busy(); }));
    // Written first, then the library as written, then the hand-over.
    ASSERT_EQ(repository->load_all().size(), 3);
    ASSERT_EQ(written.size(), 1);
    // library_written carries exactly the list as stored, and it arrives before the hand-over.
    EXPECT_EQ(written[0], repository->load_all());
    ASSERT_EQ(approved.count(), 1);
    ASSERT_EQ(approving.count(), 2);
    EXPECT_FALSE(approving[1][0].toBool());
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("已核准並保存 3 筆來源，AI 正在整理"));
    for (const QWidget* control : controls(*page)) EXPECT_TRUE(control->isEnabled());
    EXPECT_TRUE(prompts.shown.isEmpty());

    // A page closed (its book switched) while the job waits: the library keeps its bytes.
    const QByteArray before = testenv::read_file(library_path);
    auto closing = research_page();
    search(*closing, QStringLiteral("題材 趨勢"));
    closing->select_all_button()->click();
    closing->query_edit()->setText(QStringLiteral("別的主題"));
    {
        const PathLockGuard held(library_path);
        closing->approve_button()->click();
        ASSERT_TRUE(closing->is_busy());
        // The page is destroyed while its job still waits for the lock; once the lock is free, the
        // job must not write for the gone page.
        closing.reset();
    }
    // Waits for every background thread to finish, so the byte comparison runs after the job has
    // had its chance to write.
    ASSERT_TRUE(testenv::wait_until([] { return BackgroundJob::active_threads() == 0; }));
    EXPECT_EQ(testenv::read_file(library_path), before);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// ---- library page ----

class ResearchLibraryPageTest : public ResearchPagesTest {
protected:
    // Builds an entry with id-based URL and source, a fixed topic and old timestamps, so each
    // field can be matched in the table.
    ResearchReference entry(const QString& id, const QString& title, const QString& snippet, bool enabled = true) {
        ResearchReference e({.title = title, .url = QStringLiteral("https://lib.example/") + id, .snippet = snippet,
                             .source = QStringLiteral("來源") + id, .topic = QStringLiteral("主題"), .enabled = enabled,
                             .reference_id = id, .approved_at = testenv::OLD_TIME, .updated_at = testenv::OLD_TIME});
        return e;
    }

    // Three entries: a has a Latin word in its snippet, b is disabled with a markup title, and c
    // has no snippet, so two of the three are enabled.
    void fill() {
        repository->save_all({entry("a", QStringLiteral("龍的傳說"), QStringLiteral("古老的 Dragon 故事")),
                              entry("b", QStringLiteral("<i>鳳凰</i>"), QStringLiteral("火鳥"), false),
                              entry("c", QStringLiteral("麒麟"), QString())});
    }
};

TEST_F(ResearchLibraryPageTest, TheTableFiltersBySnippetButNotByAddressWhileTheStatusCountsTheWholeLibrary) {
    fill();
    ResearchLibraryPanel page(repository);
    // Approved count and enabled count for the whole library, three and two.
    const QString counts = QStringLiteral("已核准 3 筆｜目前提供給 AI：2 筆");
    EXPECT_EQ(page.status_label()->text(), counts);
    ASSERT_EQ(page.table()->rowCount(), 3);
    // Row 1 is entry b: the disabled mark, topic, source, the title as literal text, and an empty
    // fifth cell.
    EXPECT_EQ((QStringList{cell(page.table(), 1, 0), cell(page.table(), 1, 1), cell(page.table(), 1, 2),
                           cell(page.table(), 1, 3), cell(page.table(), 1, 4)}),
              (QStringList{"否", "主題", "來源b", "<i>鳳凰</i>", ""}));
    page.table()->selectRow(1);
    EXPECT_EQ(page.preview()->toPlainText(), page.entries()[1].to_context());

    // Keywords are trimmed and matched case-insensitively against snippet and source but never the
    // address; an empty keyword shows every entry.
    const std::vector<std::pair<QString, QStringList>> filters = {
        {QStringLiteral(" dragon "), {"a"}},     {QStringLiteral("火鳥"), {"b"}},
        {QStringLiteral("lib.example"), {}},     {QStringLiteral("來源"), {"a", "b", "c"}},
        {QString(), {"a", "b", "c"}},
    };
    for (const auto& [keyword, ids] : filters) {
        SCOPED_TRACE(keyword.toStdString());
        page.search_edit()->setText(keyword);
        QStringList shown;
        for (const ResearchReference& e : page.filtered_entries()) shown.append(e.reference_id);
        EXPECT_EQ(shown, ids);
        EXPECT_EQ(page.table()->rowCount(), ids.size());
        // Filtering changes only the table: the status keeps whole-library counts and the preview
        // is cleared.
        EXPECT_EQ(page.status_label()->text(), counts);
        EXPECT_TRUE(page.preview()->toPlainText().isEmpty());
    }
}

TEST_F(ResearchLibraryPageTest, SwitchingAndDeletingChangeOnlyThatEntryAsStoredNow) {
    fill();
    ResearchLibraryPanel page(repository);
    QSignalSpy changed(&page, &ResearchLibraryPanel::data_changed);
    // Another approval lands after the page read the library.
    repository->upsert_results({{QStringLiteral("新來源"), QStringLiteral("https://new.example"), QString(), QString()}},
                               QStringLiteral("新"));

    page.table()->selectRow(1);
    // The toggle applies to entry b as stored now, so the new entry survives, and the page reloads
    // to four entries with four enabled.
    page.toggle_selected();
    QList<ResearchReference> stored = repository->load_all();
    ASSERT_EQ(stored.size(), 4);
    EXPECT_TRUE(stored[1].enabled);
    EXPECT_EQ(stored[3].title, QStringLiteral("新來源"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(page.entries().size(), 4);
    EXPECT_EQ(page.status_label()->text(), QStringLiteral("已核准 4 筆｜目前提供給 AI：4 筆"));

    page.table()->selectRow(0);
    // The first delete is declined and removes nothing; the second is confirmed and removes entry
    // a.
    prompts.answers = {false, true};
    page.delete_selected();
    EXPECT_EQ(repository->load_all().size(), 4);
    page.delete_selected();
    stored = repository->load_all();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[0].reference_id, "b");
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("question"));
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("確認刪除"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("確定從參考庫刪除「龍的傳說」？"));

    // An entry removed meanwhile (another window): nothing comes back and the box says so.
    page.table()->selectRow(0);
    // Entry b is removed behind the page's back, so the selected row no longer exists in the file.
    repository->remove("b");
    const QByteArray before = testenv::read_file(library_path);
    prompts.shown.clear();
    prompts.answers = {true};
    // The toggle reports a save failure and the confirmed delete reports the record-removed
    // message; the file bytes stay the same and data_changed does not fire.
    page.toggle_selected();
    page.delete_selected();
    EXPECT_EQ(testenv::read_file(library_path), before);
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(prompts.message_boxes().size(), 2);
    EXPECT_EQ(prompts.message_boxes()[0].title, QStringLiteral("儲存失敗"));
    EXPECT_EQ(prompts.message_boxes()[1].title, QStringLiteral("刪除失敗"));
    EXPECT_EQ(prompts.message_boxes()[1].text, RecordRemovedError::MESSAGE);
}

TEST_F(ResearchLibraryPageTest, AnUnreadableLibraryShowsAnEmptyPageAndNothingCanBeWritten) {
    // Broken JSON makes the constructor report a read failure and show an empty library with zero
    // counts.
    testenv::write_file(library_path, "{broken");
    ResearchLibraryPanel page(repository);
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("讀取失敗"));
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("無法讀取研究參考庫：")));
    EXPECT_EQ(page.table()->rowCount(), 0);
    EXPECT_EQ(page.status_label()->text(), QStringLiteral("已核准 0 筆｜目前提供給 AI：0 筆"));
    // With no rows, toggle, delete and open each show the no-selection notice, and the file keeps
    // its broken bytes.
    page.toggle_selected();
    page.delete_selected();
    page.open_selected();
    ASSERT_EQ(prompts.shown.size(), 4);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(prompts.shown[i].text, QStringLiteral("請先選取一筆研究資料。"));
    EXPECT_EQ(testenv::read_file(library_path), "{broken");

    fill();
    // After valid data is stored, a reload fills the table again, and opening row 2 opens entry
    // c's address.
    page.reload();
    page.table()->selectRow(2);
    page.open_selected();
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://lib.example/c"))});
}

}  // namespace
