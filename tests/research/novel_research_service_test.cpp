/*
 * Tests NovelResearchService against a local fake HTTP server. Each test routes canned replies on
 * the encyclopedia path (used by "fact" mode) or the news path (used by "trend" mode), calls
 * search(), and then checks both the recorded requests and the parsed results or the exact error
 * message. The fixture passes true as the third constructor argument, which lets the service talk
 * to the plain-HTTP fake server; a second instance built with false refuses it. Other tests cover
 * query validation, the Trends link, the reply size cap, redirects, cancellation, the overall time
 * limit and the markup-to-text conversion.
 */
#include "app/research/novel_research_service.h"

#include "app/common/errors.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/fake_http_server.h"

#include <QElapsedTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <vector>

namespace {

const QString WIKI_PATH = QStringLiteral("/w/api.php");
const QString NEWS_PATH = QStringLiteral("/api/v2/doc/doc");

class NovelResearchServiceTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    // Declared after server on purpose: members are built in declaration order, so server already
    // exists when its url() is called here.
    NovelResearchService service{server.url(WIKI_PATH), server.url(NEWS_PATH), true};

    // Serves two checks: the expected Host header and the host part of the article links that fact
    // mode builds.
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(server.port()); }

    // The message search() fails with (empty when it succeeds).
    QString failure_of(const QString& query, const QString& mode) const {
        // Only these two exception types become a message; any other exception escapes and fails
        // the test that called this.
        try {
            service.search(query, mode);
        } catch (const RuntimeError& error) {
            return error.message();
        } catch (const ValueError& error) {
            return error.message();
        }
        return QString();
    }
};

TEST_F(NovelResearchServiceTest, FactSearchSendsTheEncyclopediaRequestAndReadsItsItems) {
    // The four items cover a normal entry, a blank title (dropped), a missing snippet with a null
    // timestamp (kept with empty fields) and a numeric title (turned into the text "12").
    server.route("GET", WIKI_PATH, FakeReply::json(R"({"batchcomplete": true, "query": {"search": [
        {"title": " AC/DC 樂團 ", "snippet": "<span class=\"searchmatch\">搖滾</span>  樂團&quot;高壓電&quot;\n成立",
         "timestamp": "2024-03-05T10:20:30Z"},
        {"title": "   ", "snippet": "dropped"},
        {"title": "無摘要", "timestamp": null},
        {"title": 12}
    ]}})"));
    // Leading, trailing and repeated spaces are collapsed before encoding, so srsearch carries one
    // "+" between words, and the "|" inside the query is sent as %7C.
    const QList<ResearchResult> results = service.search(QStringLiteral("  搖滾   樂團|史 "), QStringLiteral("fact"));

    ASSERT_EQ(server.request_count(), 1);
    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, WIKI_PATH);
    EXPECT_EQ(request.query, QStringLiteral("action=query&format=json&formatversion=2&list=search&srsearch=%E6%90%96%E6%BB%BE+"
                                            "%E6%A8%82%E5%9C%98%7C%E5%8F%B2&srlimit=20&srprop=snippet%7Ctimestamp&utf8=1"));
    // Comparing the whole list shows that exactly these three headers are sent and nothing else.
    EXPECT_EQ(request.header_lines(),
              (QList<QByteArray>{"accept: application/json", "host: " + host().toLatin1(),
                                 "user-agent: SolvaneNovel/0.1 (read-only research)"}));

    // Links use https even though the fake server speaks plain HTTP, so the scheme is fixed and
    // only the host is taken from the source URL.
    const QString base = QStringLiteral("https://") + host() + QStringLiteral("/wiki/");
    ASSERT_EQ(results.size(), 3);
    // Worked example: the title " AC/DC 樂團 " is trimmed; in its link "/" becomes %2F and the space
    // becomes "_"; the span tags are dropped, &quot; is decoded and the newline collapses to one
    // space; the timestamp keeps only its date part, 2024-03-05.
    EXPECT_EQ(results[0], (ResearchResult{.title = QStringLiteral("AC/DC 樂團"),
                                          .url = base + QStringLiteral("AC%2FDC_%E6%A8%82%E5%9C%98"),
                                          .snippet = QStringLiteral("搖滾 樂團\"高壓電\" 成立"),
                                          .source = QStringLiteral("中文維基百科"),
                                          .published = QStringLiteral("2024-03-05"),
                                          .result_type = QStringLiteral("fact")}));
    EXPECT_EQ(results[1].title, QStringLiteral("無摘要"));
    EXPECT_EQ(results[1].snippet, QString());
    EXPECT_EQ(results[1].published, QString());
    EXPECT_EQ(results[2].title, QStringLiteral("12"));
}

TEST_F(NovelResearchServiceTest, NewsSearchSendsTheArticleListRequestAndKeepsHttpsItemsWithATitle) {
    // Items are kept only when the trimmed URL starts with https in any letter case and the title
    // is not blank. The source falls back from domain, to sourcecountry when domain is empty, to
    // the fixed "GDELT".
    server.route("GET", NEWS_PATH, FakeReply::json(R"({"articles": [
        {"url": " https://news.example/a ", "title": " 奇幻熱潮 ", "domain": "news.example", "seendate": "20240301T101500Z"},
        {"url": "http://plain.example/b", "title": "明文網址"},
        {"url": "https://news.example/c", "title": "  "},
        {"url": "HTTPS://caps.example/d", "title": "大寫網址", "domain": "", "sourcecountry": "Taiwan"},
        {"url": "https://bare.example/e", "title": "無來源"}
    ]})"));
    const QList<ResearchResult> results =
        service.search(QStringLiteral("fantasy  fiction trends"), QStringLiteral("trend"));

    ASSERT_EQ(server.request_count(), 1);
    EXPECT_EQ(server.requests().first().path, NEWS_PATH);
    // Fixed parameters: at most 20 records, the last month only, newest first. The run of two
    // spaces in the query is sent as a single "+".
    EXPECT_EQ(server.requests().first().query,
              QStringLiteral("query=fantasy+fiction+trends&mode=artlist&maxrecords=20&timespan=1month&sort=datedesc&format=json"));
    // Trend results have no text of their own, so each one gets this same fixed snippet. Unlike
    // fact mode, seendate is passed through unchanged.
    const QString snippet = QStringLiteral("GDELT 收錄的近期新聞標題；請開啟原始來源確認完整內容。");
    // Positional fields, in order: title, url, snippet, source, published, result_type.
    const QList<ResearchResult> expected = {
        {QStringLiteral("奇幻熱潮"), QStringLiteral("https://news.example/a"), snippet, QStringLiteral("news.example"),
         QStringLiteral("20240301T101500Z"), QStringLiteral("trend")},
        {QStringLiteral("大寫網址"), QStringLiteral("HTTPS://caps.example/d"), snippet, QStringLiteral("Taiwan"), QString(),
         QStringLiteral("trend")},
        {QStringLiteral("無來源"), QStringLiteral("https://bare.example/e"), snippet, QStringLiteral("GDELT"), QString(),
         QStringLiteral("trend")},
    };
    EXPECT_EQ(results, expected);
}

TEST_F(NovelResearchServiceTest, QueriesAreNormalisedOrRefusedBeforeAnyRequest) {
    server.route("GET", WIKI_PATH, FakeReply::json("{}"));
    const QString limit(200, QChar(u'字'));
    // The second case is only whitespace (including U+3000 and a tab), so it trims to nothing. 𠀋
    // takes two UTF-16 units but is refused as one character, which shows that length is counted
    // in code points.
    for (const auto& [query, message] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("字"), QStringLiteral("搜尋內容至少需要 2 個字。")},
             {QStringLiteral(" \u3000\t "), QStringLiteral("搜尋內容至少需要 2 個字。")},
             {QStringLiteral(" 𠀋 "), QStringLiteral("搜尋內容至少需要 2 個字。")},
             {limit + QStringLiteral("多"), QStringLiteral("搜尋內容不可超過 200 個字。")},
         }) {
        SCOPED_TRACE(query.toStdString());
        EXPECT_EQ(failure_of(query, QStringLiteral("fact")), message);
        EXPECT_EQ(failure_of(query, QStringLiteral("trend")), message);
    }
    // Every refusal happens before any network request, in both modes.
    EXPECT_EQ(server.request_count(), 0);

    // Every whitespace run, including U+3000, newline and tab, becomes a single space, and the
    // ends are trimmed.
    EXPECT_EQ(NovelResearchService::_validate_query(QStringLiteral("\u3000 龍  與\n\t地下城 ")), QStringLiteral("龍 與 地下城"));
    // Trimming happens before the length check, so 200 characters wrapped in spaces still pass.
    EXPECT_EQ(failure_of(QStringLiteral("  ") + limit + QStringLiteral("  "), QStringLiteral("fact")), QString());
    ASSERT_EQ(server.request_count(), 1);
    // The accepted 200-character query is sent in full, not shortened.
    EXPECT_TRUE(server.requests().first().query.contains(QString::fromLatin1(QUrl::toPercentEncoding(limit))));
}

TEST_F(NovelResearchServiceTest, TrendsLinkCarriesTheNormalisedQuery) {
    // The link uses the same normalisation and validation as search(): geo=TW is fixed, and the
    // words are joined with "+".
    EXPECT_EQ(NovelResearchService::google_trends_url(QStringLiteral(" 小說  市場 ")),
              QStringLiteral("https://trends.google.com/trends/explore?geo=TW&q=%E5%B0%8F%E8%AA%AA+%E5%B8%82%E5%A0%B4"));
    EXPECT_THROW(NovelResearchService::google_trends_url(QStringLiteral("字")), ValueError);
}

TEST_F(NovelResearchServiceTest, BadRepliesFailTheSearchWithTheirMessage) {
    const QString not_json = QStringLiteral("研究來源沒有回傳可辨識的 JSON 資料。");
    const QString busy = QStringLiteral("近期資料來源目前流量過大，請稍後再試，或先按「開啟 Google Trends」查看流行度。");
    const QString connection = QStringLiteral("網路研究服務連線失敗：");
    // 5000 levels of nesting are reported as unrecognised JSON rather than being parsed.
    const QByteArray deep = QByteArray(5000, '[') + QByteArray(5000, ']');
    // The reply sends part of a body and then drops the connection, so the failure shows up
    // mid-read rather than at connect time.
    FakeReply dropped_mid_body = FakeReply::stream("application/json", {"{\"articles\": ["});
    dropped_mid_body.drop_at_end = true;
    struct Case {
        const char* name;
        const QString& path;
        FakeReply reply;
        QString message;
        // Connection failures add a detail after a fixed lead-in, so for those cases only the
        // start is compared, and some detail must follow it.
        bool prefix = false;
    };
    // Any item of the wrong shape fails the whole search, even when other items are valid ("search
    // item a text"). One byte over the 2'000'000 cap is refused, and a 302 with no Location is
    // treated like any other HTTP error.
    const std::vector<Case> cases = {
        {"html page", WIKI_PATH, FakeReply::text(200, "<html><body>維護中</body></html>", "text/html"), not_json},
        {"html error", WIKI_PATH, FakeReply::html_error(503, "<h1>Service Unavailable</h1>"),
         QStringLiteral("網路研究來源回覆錯誤（HTTP 503）。")},
        {"array", WIKI_PATH, FakeReply::json("[]"), not_json},
        {"query a text", WIKI_PATH, FakeReply::json(R"({"query": "x"})"), not_json},
        {"query null", WIKI_PATH, FakeReply::json(R"({"query": null})"), not_json},
        {"search an object", WIKI_PATH, FakeReply::json(R"({"query": {"search": {}}})"), not_json},
        {"search item a text", WIKI_PATH, FakeReply::json(R"({"query": {"search": [{"title": "好"}, "x"]}})"), not_json},
        {"articles an object", NEWS_PATH, FakeReply::json(R"({"articles": {}})"), not_json},
        {"article a number", NEWS_PATH, FakeReply::json(R"({"articles": [1]})"), not_json},
        {"news array", NEWS_PATH, FakeReply::json(R"([{"url": "https://a.example"}])"), not_json},
        {"deep nesting", WIKI_PATH, FakeReply::json(deep), not_json},
        {"broken utf-8", WIKI_PATH, FakeReply::json("{\"query\": {\"search\": [{\"title\": \"\xff\xfe\"}]}}"), not_json},
        {"empty body", NEWS_PATH, FakeReply::json(""), not_json},
        {"over the cap", WIKI_PATH, FakeReply::sized(2'000'001), QStringLiteral("研究來源回應超過安全大小限制。")},
        {"429 encyclopedia", WIKI_PATH, FakeReply::json("{}", 429), busy},
        {"429 news", NEWS_PATH, FakeReply::json("{}", 429), busy},
        {"500", NEWS_PATH, FakeReply::json("{}", 500), QStringLiteral("網路研究來源回覆錯誤（HTTP 500）。")},
        {"redirect to http", WIKI_PATH, FakeReply::redirect("http://example.com/w/api.php"),
         QStringLiteral("研究來源重新導向至非 HTTPS 網址。")},
        {"redirect without address", NEWS_PATH, FakeReply::json("{}", 302), QStringLiteral("網路研究來源回覆錯誤（HTTP 302）。")},
        {"closed at once", WIKI_PATH, FakeReply::closed(), connection, true},
        {"dropped mid body", NEWS_PATH, dropped_mid_body, connection, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is routed again for each case, and this replaces the previous reply.
        server.route("GET", c.path, c.reply);
        // The server's request count grows across cases, so each case is measured against the
        // count before it.
        const qsizetype before = server.request_count();
        const QString mode = c.path == NEWS_PATH ? QStringLiteral("trend") : QStringLiteral("fact");
        const QString message = failure_of(QStringLiteral("查核 題材"), mode);
        if (c.prefix) {
            EXPECT_TRUE(message.startsWith(c.message) && message.size() > c.message.size()) << message.toStdString();
        } else {
            EXPECT_EQ(message, c.message);
        }
        // One request, never a retry, and the insecure hop is never asked.
        EXPECT_EQ(server.request_count(), before + 1);
    }
}

TEST_F(NovelResearchServiceTest, ReplyOfExactlyTheCapIsParsedAndAByteOrderMarkIsDropped) {
    QByteArray body = "\xEF\xBB\xBF{\"query\": {\"search\": [{\"title\": \"邊界\"}]}, \"pad\": \"";
    // The padding is sized so that the closing quote and brace (the 2) bring the body to exactly
    // 2'000'000 bytes, counting the three-byte BOM.
    body += QByteArray(2'000'000 - body.size() - 2, 'x') + "\"}";
    ASSERT_EQ(body.size(), 2'000'000);
    server.route("GET", WIKI_PATH, FakeReply::json(body));
    const QList<ResearchResult> results = service.search(QStringLiteral("邊界"), QStringLiteral("fact"));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].title, QStringLiteral("邊界"));
}

TEST_F(NovelResearchServiceTest, RedirectsAreFollowedOverSecureHopsOnlyAndBounded) {
    // A relative Location is resolved against the current URL; its fragment is dropped, so the
    // next request carries only the query "x=1".
    server.route("GET", WIKI_PATH, FakeReply::redirect("/moved/api.php?x=1#part"));
    server.route("GET", QStringLiteral("/moved/api.php"), FakeReply::json(R"({"query": {"search": [{"title": "搬家"}]}})"));
    const QList<ResearchResult> results = service.search(QStringLiteral("搬家"), QStringLiteral("fact"));
    ASSERT_EQ(results.size(), 1);
    ASSERT_EQ(server.request_count(), 2);
    EXPECT_EQ(server.requests()[1].query, QStringLiteral("x=1"));
    // The User-Agent header is sent again on the redirected hop.
    EXPECT_EQ(server.requests()[1].header("User-Agent"), "SolvaneNovel/0.1 (read-only research)");

    // A loop ends after the bounded number of hops.
    server.route("GET", NEWS_PATH, FakeReply::redirect("/api/v2/doc/doc?again"));
    const qsizetype before = server.request_count();
    EXPECT_EQ(failure_of(QStringLiteral("循環"), QStringLiteral("trend")), QStringLiteral("網路研究來源回覆錯誤（HTTP 302）。"));
    EXPECT_EQ(server.request_count() - before, NovelResearchService::MAX_REDIRECTS + 1);

    // Plain HTTP is admitted on the loopback host only through the test seam.
    const NovelResearchService strict(server.url(WIKI_PATH), server.url(NEWS_PATH), false);
    const qsizetype asked = server.request_count();
    try {
        strict.search(QStringLiteral("明文"), QStringLiteral("fact"));
        ADD_FAILURE() << "plain HTTP accepted";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("研究來源重新導向至非 HTTPS 網址。"));
    }
    // The strict instance refuses the plain-HTTP address before sending anything, and reuses the
    // message for an insecure redirect.
    EXPECT_EQ(server.request_count(), asked);
}

TEST_F(NovelResearchServiceTest, ACancelledSearchStopsWaitingAtOnce) {
    FakeReply slow = FakeReply::json("{}");
    // The 20 s delay is far longer than the test allows, so passing proves the wait was cut short
    // rather than served.
    slow.delay_ms = 20'000;
    server.route("GET", WIKI_PATH, slow);
    QElapsedTimer clock;
    clock.start();
    // The third argument is polled while waiting; it turns true after 100 ms, and the search then
    // throws GenerationCancelledError.
    EXPECT_THROW(service.search(QStringLiteral("很慢"), QStringLiteral("fact"), [&] { return clock.elapsed() > 100; }),
                 GenerationCancelledError);
    EXPECT_LT(clock.elapsed(), 5000);
}

// A source that sends a byte every 200 ms answers every wait for data, but the search as a whole
// has a limit (1 s here), redirect hops included.
TEST_F(NovelResearchServiceTest, ATrickleOfDataEndsAtTheSearchsTimeLimit) {
    // The fourth argument is the time limit for the whole search, in seconds.
    const NovelResearchService limited(server.url(WIKI_PATH), server.url(NEWS_PATH), true, 1.0);
    QList<QByteArray> bytes;
    // Each byte is sent as its own chunk 200 ms apart, so the full body would take several
    // seconds.
    for (const char byte : QByteArray(R"({"query": {"search": [{"title": "細水長流"}]}})")) bytes.append(QByteArray(1, byte));
    server.route("GET", QStringLiteral("/trickle"), FakeReply::stream("application/json", bytes, 200));
    FakeReply slow_hop = FakeReply::redirect("/trickle");
    // On the trend path, 600 ms go by before the hop to /trickle, leaving 400 ms of the one-second
    // budget for the trickle itself.
    slow_hop.delay_ms = 600;
    server.route("GET", WIKI_PATH, FakeReply::stream("application/json", bytes, 200));
    server.route("GET", NEWS_PATH, slow_hop);
    for (const QString& mode : {QStringLiteral("fact"), QStringLiteral("trend")}) {
        SCOPED_TRACE(mode.toStdString());
        QElapsedTimer clock;
        clock.start();
        try {
            limited.search(QStringLiteral("細水長流"), mode);
            ADD_FAILURE() << "the trickle was waited out";
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("網路研究服務連線失敗：連線逾時（1 秒內沒有收完回應）"));
        }
        // The bounds show the search ends near 1 s in both modes, so the limit counts total time,
        // not the time of each read.
        EXPECT_GE(clock.elapsed(), 950);
        EXPECT_LT(clock.elapsed(), 2500);
    }
}

TEST(NovelResearchServicePlainText, MarkupBecomesTextAndEscapedMarkupStaysText) {
    // Tags are removed before entities are decoded, so escaped markup such as &lt;script&gt;
    // survives as literal text, and &amp;lt; is decoded only once. Numeric references that are 0,
    // surrogates, above U+10FFFF or overflowing become U+FFFD; 128 and 0x9F map to € and Ÿ, and
    // &#1; leaves nothing. "<>" and an unclosed "<" stay as text, "< b >" counts as a tag, and in
    // "<<b>>" the tag ends at the first ">".
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("<span class=\"searchmatch\">龍</span>族&quot;傳說&quot;"), QStringLiteral("龍 族\"傳說\"")},
        {QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;"), QStringLiteral("<script>alert(1)</script>")},
        {QStringLiteral("&amp;lt;b&amp;gt;粗體"), QStringLiteral("&lt;b&gt;粗體")},
        {QStringLiteral("a&#0;b"), QStringLiteral("a\uFFFDb")},
        {QStringLiteral("a&#x110000;b&#99999999999;c"), QStringLiteral("a\uFFFDb\uFFFDc")},
        {QStringLiteral("&#xD800;&#128;&#x9F;&#1;"), QStringLiteral("\uFFFD€Ÿ")},
        {QStringLiteral("&#20013;&#x6587;&#x1F600;&#65"), QStringLiteral("中文😀A")},
        {QStringLiteral("&hellip;&nbsp;&copy;&unknown; & &;"), QStringLiteral("… ©&unknown; & &;")},
        {QStringLiteral(" 1 <> 2\u3000\u3000 3 <no close"), QStringLiteral("1 <> 2 3 <no close")},
        {QStringLiteral("a < b > c"), QStringLiteral("a c")},
        {QStringLiteral("<<b>>\n\t行"), QStringLiteral("> 行")},
        {QString(), QString()},
    };
    for (const auto& [markup, plain] : cases) {
        SCOPED_TRACE(markup.toStdString());
        EXPECT_EQ(NovelResearchService::_plain_text(markup), plain);
    }
}

}  // namespace
