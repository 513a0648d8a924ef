#pragma once
// Read-only web research behind the research page: a fact search in the Chinese encyclopedia, a
// search of the last month's news, and the address of a trends page for the browser.
//
// It calls no model, sends nothing but the search text and keeps no state, so one instance may be
// used from a worker thread while the GUI thread validates queries. Every request goes through
// _fetch_json: a fixed identification, 25 seconds for the whole search (every hop, from the first
// request to the last byte: a source that trickles data never holds a search longer), at most
// MAX_RESPONSE_BYTES of body, and HTTPS at every hop. Redirects are followed here, one hop at a time and only to HTTPS
// addresses, so the query never travels in clear; a hop elsewhere fails before it is requested.
#include "app/common/json_text.h"
#include "app/research/research_result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

class NovelResearchService {
public:
    static inline const QString WIKIPEDIA_API = QStringLiteral("https://zh.wikipedia.org/w/api.php");
    static inline const QString GDELT_API = QStringLiteral("https://api.gdeltproject.org/api/v2/doc/doc");
    static inline const QString GOOGLE_TRENDS_EXPLORE = QStringLiteral("https://trends.google.com/trends/explore");
    static constexpr qint64 MAX_RESPONSE_BYTES = 2'000'000;
    static constexpr int MAX_RESULTS = 20;
    static constexpr double TIMEOUT_SECONDS = 25.0;
    static constexpr int MAX_REDIRECTS = 5;
    static constexpr int MIN_QUERY_LENGTH = 2;
    static constexpr int MAX_QUERY_LENGTH = 200;
    static inline const QByteArray USER_AGENT = QByteArrayLiteral("SolvaneNovel/0.1 (read-only research)");
    static inline const QString FACT_SOURCE = QStringLiteral("中文維基百科");
    static inline const QString NEWS_SNIPPET = QStringLiteral("GDELT 收錄的近期新聞標題；請開啟原始來源確認完整內容。");
    static inline const QString NEWS_SOURCE = QStringLiteral("GDELT");

    static inline const QString NOT_JSON = QStringLiteral("研究來源沒有回傳可辨識的 JSON 資料。");
    static inline const QString NOT_HTTPS = QStringLiteral("研究來源重新導向至非 HTTPS 網址。");
    static inline const QString TOO_LARGE = QStringLiteral("研究來源回應超過安全大小限制。");
    static inline const QString TOO_MANY_REQUESTS =
        QStringLiteral("近期資料來源目前流量過大，請稍後再試，或先按「開啟 Google Trends」查看流行度。");

    // The public services.
    NovelResearchService();
    // The same service on other base addresses (tests point them at a loopback server). With
    // `admit_loopback_http`, plain HTTP to 127.0.0.1 counts as secure at every hop; nothing else does.
    // `time_limit` (seconds) replaces TIMEOUT_SECONDS, so that a test of the limit runs in a second.
    NovelResearchService(QString wikipedia_api, QString gdelt_api, bool admit_loopback_http,
                         double time_limit = TIMEOUT_SECONDS);

    // Normalises and validates the query (ValueError), then one request: the news search for mode
    // "trend", the fact search for any other mode. RuntimeError with the Chinese message on every
    // failure of the network or the reply. `cancel_check` (optional) aborts the request; it then
    // throws GenerationCancelledError.
    QList<ResearchResult> search(const QString& query, const QString& mode,
                                 const std::function<bool()>& cancel_check = {}) const;
    // One request each, on a normalised query.
    QList<ResearchResult> search_facts(const QString& query, const std::function<bool()>& cancel_check = {}) const;
    QList<ResearchResult> search_recent_news(const QString& query,
                                             const std::function<bool()>& cancel_check = {}) const;

    // The trends explore page for the normalised query (ValueError as _validate_query). Nothing is fetched.
    static QString google_trends_url(const QString& query);
    // Runs of white space folded into one space and trimmed; ValueError "搜尋內容至少需要 2 個字。" or
    // "搜尋內容不可超過 200 個字。" (characters, not bytes).
    static QString _validate_query(const QString& query);
    // One GET, redirects followed over HTTPS only; the parsed JSON value of the final reply.
    ordered_json _fetch_json(const QString& url, const std::function<bool()>& cancel_check = {}) const;
    // Tags become spaces, then character references are decoded, then white space is folded and
    // trimmed: an escaped tag in the source stays text.
    static QString _plain_text(const QString& value);

    // The results in a reply of each service. A reply of another shape (not an object; `query`,
    // `search` or `articles` of another kind; an item that is not an object) is a RuntimeError
    // NOT_JSON, never an empty success. `api_url` gives the host of the article addresses.
    static QList<ResearchResult> read_fact_reply(const ordered_json& reply, const QString& api_url);
    static QList<ResearchResult> read_news_reply(const ordered_json& reply);

    // The encyclopedia article address of a title: https, the host (and port) of `api_url`,
    // "/wiki/" and the title with spaces as "_", percent-encoded except the unreserved characters.
    static QString article_url(const QString& api_url, const QString& title);

    const QString& wikipedia_api() const { return wikipedia_api_; }
    const QString& gdelt_api() const { return gdelt_api_; }

private:
    bool is_secure(const QString& url) const;

    QString wikipedia_api_;
    QString gdelt_api_;
    bool admit_loopback_http_ = false;
    double time_limit_ = TIMEOUT_SECONDS;
};
