/*
 * Builds the service queries, fetches and reads their replies, and turns encyclopedia snippets
 * into plain text. search validates the query once, builds a form-encoded address for one service
 * and hands it to _fetch_json, which follows redirects hop by hop under one shared time budget and
 * parses the body. read_fact_reply or read_news_reply then turn the JSON into ResearchResult lists
 * and throw NOT_JSON on a value of an unexpected kind. Fact snippets pass through _plain_text,
 * which strips tags, decodes character references with the helpers in the anonymous namespace and
 * folds white space. No member changes after construction.
 */
#include "app/research/novel_research_service.h"

#include "app/common/errors.h"
#include "app/common/http_client.h"
#include "app/common/text.h"

#include <QElapsedTimer>
#include <QPair>
#include <QUrl>

#include <array>
#include <utility>

namespace {

using QueryItems = QList<QPair<QString, QString>>;

// Form encoding of a query string: UTF-8, a space as "+", everything but the unreserved
// characters (letters, digits, "_", ".", "-", "~") percent-encoded.
QString form_encoded(const QueryItems& items) {
    // Example: {("q", "a b&c")} gives "q=a+b%26c": the space is excluded from percent-encoding and
    // then turned into "+", while "&" is encoded so it cannot split the pair. The output is pure
    // ASCII, so fromLatin1 reads it exactly.
    QByteArray out;
    for (const auto& [key, value] : items) {
        if (!out.isEmpty()) out += '&';
        out += QUrl::toPercentEncoding(key, " ").replace(' ', '+');
        out += '=';
        out += QUrl::toPercentEncoding(value, " ").replace(' ', '+');
    }
    return QString::fromLatin1(out);
}

QString with_query(const QString& base, const QueryItems& items) {
    // "?" is added unconditionally, so the base address must carry no query of its own.
    return base + QLatin1Char('?') + form_encoded(items);
}

bool starts_with_https(const QString& url) {
    // A case-insensitive prefix test only; the address is not parsed.
    return url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

// ---- character references ----

// Numeric references that the HTML standard maps elsewhere: NUL, CR and the C1 range read as
// Windows-1252.
char32_t replaced_code_point(char32_t value) {
    static constexpr std::array<char16_t, 32> C1 = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // Zero becomes U+FFFD; 0x80–0x9F index the table at value − 0x80, so 0x80 takes the first
    // entry; any other value passes through unchanged.
    if (value == 0) return 0xFFFD;
    if (value >= 0x80 && value <= 0x9F) return C1[value - 0x80];
    return value;
}

// Code points a numeric reference may not produce: they are dropped.
bool is_forbidden_code_point(char32_t value) {
    // C0 controls other than tab (0x09), LF (0x0A), FF (0x0C) and CR (0x0D) are dropped.
    if ((value >= 0x01 && value <= 0x08) || value == 0x0B || (value >= 0x0E && value <= 0x1F)) return true;
    // decode_reference maps 0x80–0x9F before asking, so from there this line only ever catches
    // 0x7F.
    if (value >= 0x7F && value <= 0x9F) return true;
    // Noncharacters: U+FDD0–U+FDEF and the last two code points of every plane; masking with
    // 0xFFFE matches both xxFFFE and xxFFFF, e.g. 0xFFFF and 0x10FFFE.
    if (value >= 0xFDD0 && value <= 0xFDEF) return true;
    return (value & 0xFFFE) == 0xFFFE;
}

// Each value is a single UTF-16 unit, so only characters in the Basic Multilingual Plane can be
// listed.
struct NamedReference {
    const char* name;
    char16_t value;
};

// The named references that encyclopedia snippets and news titles use.
constexpr NamedReference NAMED[] = {
    {"amp", u'&'},       {"lt", u'<'},         {"gt", u'>'},         {"quot", u'"'},      {"apos", u'\''},
    {"nbsp", 0x00A0},    {"ensp", 0x2002},     {"emsp", 0x2003},     {"thinsp", 0x2009},  {"zwnj", 0x200C},
    {"zwj", 0x200D},     {"lrm", 0x200E},      {"rlm", 0x200F},      {"ndash", 0x2013},   {"mdash", 0x2014},
    {"lsquo", 0x2018},   {"rsquo", 0x2019},    {"sbquo", 0x201A},    {"ldquo", 0x201C},   {"rdquo", 0x201D},
    {"bdquo", 0x201E},   {"dagger", 0x2020},   {"Dagger", 0x2021},   {"bull", 0x2022},    {"hellip", 0x2026},
    {"permil", 0x2030},  {"prime", 0x2032},    {"Prime", 0x2033},    {"lsaquo", 0x2039},  {"rsaquo", 0x203A},
    {"euro", 0x20AC},    {"trade", 0x2122},    {"larr", 0x2190},     {"rarr", 0x2192},    {"uarr", 0x2191},
    {"darr", 0x2193},    {"harr", 0x2194},     {"minus", 0x2212},    {"middot", 0x00B7},  {"laquo", 0x00AB},
    {"raquo", 0x00BB},   {"copy", 0x00A9},     {"reg", 0x00AE},      {"deg", 0x00B0},     {"plusmn", 0x00B1},
    {"times", 0x00D7},   {"divide", 0x00F7},   {"sect", 0x00A7},     {"para", 0x00B6},    {"cent", 0x00A2},
    {"pound", 0x00A3},   {"yen", 0x00A5},      {"iexcl", 0x00A1},    {"iquest", 0x00BF},  {"shy", 0x00AD},
    {"frac12", 0x00BD},  {"frac14", 0x00BC},   {"frac34", 0x00BE},   {"sup1", 0x00B9},    {"sup2", 0x00B2},
    {"sup3", 0x00B3},    {"micro", 0x00B5},    {"alpha", 0x03B1},    {"beta", 0x03B2},    {"gamma", 0x03B3},
    {"delta", 0x03B4},   {"pi", 0x03C0},       {"sigma", 0x03C3},    {"omega", 0x03C9},   {"infin", 0x221E},
    {"ne", 0x2260},      {"le", 0x2264},       {"ge", 0x2265},       {"asymp", 0x2248},   {"hearts", 0x2665},
};

bool is_hex_digit(QChar c) {
    // ASCII hex digits only, since the digit value below is computed by ASCII arithmetic.
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Decodes the reference starting with "&" at `at`; appends its text to `out` and gives the units
// it took, or 0 when there is none there (the "&" then stays as it is).
qsizetype decode_reference(const QString& in, qsizetype at, QString& out) {
    const qsizetype n = in.size();
    qsizetype i = at + 1;
    // Numeric form: "&#" then decimal digits, or "&#x" / "&#X" then hex digits; the closing ";" is
    // optional.
    if (i < n && in[i] == u'#') {
        ++i;
        const bool hex = i < n && (in[i] == u'x' || in[i] == u'X');
        if (hex) ++i;
        const qsizetype digits_start = i;
        char32_t value = 0;
        bool overflow = false;
        while (i < n && (hex ? is_hex_digit(in[i]) : (in[i] >= u'0' && in[i] <= u'9'))) {
            // For a letter, OR 0x20 lowers its case, so "A" and "a" both give 10.
            const int digit = in[i] <= u'9' ? in[i].unicode() - u'0' : (in[i].unicode() | 0x20) - u'a' + 10;
            // Accumulation stops at the first value above 0x10FFFF, so char32_t cannot wrap: the
            // largest value ever multiplied is 0x10FFFF, giving at most 0x10FFFF·16+15. The
            // remaining digits are still consumed.
            if (!overflow) {
                value = value * (hex ? 16 : 10) + char32_t(digit);
                overflow = value > 0x10FFFF;
            }
            ++i;
        }
        // No digits ("&#;" or "&#x") means no reference: 0 makes the caller copy the "&"
        // literally.
        if (i == digits_start) return 0;
        if (i < n && in[i] == u';') ++i;
        // Out of range and surrogates give U+FFFD; 0 and 0x80–0x9F go through the replacement
        // table; forbidden code points are consumed but write nothing; the rest is encoded, e.g.
        // "&#x1F600;" becomes a surrogate pair through fromUcs4.
        if (overflow || (value >= 0xD800 && value <= 0xDFFF)) {
            out += QChar(0xFFFD);
        } else if (value == 0 || (value >= 0x80 && value <= 0x9F)) {
            out += QChar(char16_t(replaced_code_point(value)));
        } else if (!is_forbidden_code_point(value)) {
            out += QString::fromUcs4(&value, 1);
        }
        // Units taken from the "&" on: "&#65;" returns 5 and appends "A".
        return i - at;
    }
    // Named form: ASCII letters or digits, then a required ";"; without the ";", or at the end of
    // input, the "&" stays literal.
    const qsizetype name_start = i;
    while (i < n && i - name_start <= 32 && in[i].isLetterOrNumber() && in[i].unicode() < 0x80) ++i;
    if (i == name_start || i >= n || in[i] != u';') return 0;
    const QStringView name = QStringView(in).mid(name_start, i - name_start);
    // Case-sensitive linear search, so "&Dagger;" and "&dagger;" differ and "&Amp;" stays text; an
    // unknown name returns 0 and the whole reference remains in the output.
    for (const NamedReference& reference : NAMED) {
        if (name == QLatin1String(reference.name)) {
            out += QChar(reference.value);
            return i + 1 - at;
        }
    }
    return 0;
}

// Reply readers share these: a value of the wrong kind ends the search as a failure.
[[noreturn]] void not_recognised() { throw RuntimeError(NovelResearchService::NOT_JSON); }

const ordered_json* list_at(const ordered_json& object, const char* key) {
    // A missing key gives nullptr, which callers treat as an empty result; a present key of
    // another kind throws. The pointer refers into `object` and is valid only while it lives.
    const auto found = object.find(key);
    if (found == object.end()) return nullptr;
    if (!found->is_array()) not_recognised();
    return &*found;
}

}  // namespace

// Loopback HTTP is refused and the limit is TIMEOUT_SECONDS through the default argument.
NovelResearchService::NovelResearchService() : NovelResearchService(WIKIPEDIA_API, GDELT_API, false) {}

NovelResearchService::NovelResearchService(QString wikipedia_api, QString gdelt_api, bool admit_loopback_http,
                                           double time_limit)
    : wikipedia_api_(std::move(wikipedia_api)),
      gdelt_api_(std::move(gdelt_api)),
      admit_loopback_http_(admit_loopback_http),
      time_limit_(time_limit) {}

QString NovelResearchService::_validate_query(const QString& query) {
    QStringList words;
    QString word;
    // Walks by code point rather than by UTF-16 unit, so a character outside the Basic
    // Multilingual Plane is tested by text::is_space as one value and kept whole. Example: "  台北
    // 101 " becomes "台北 101".
    for (qsizetype i = 0; i < query.size();) {
        const text::CodePoint point = text::code_point_at(query, i);
        if (text::is_space(point.value)) {
            // std::exchange moves the finished word into the list and leaves `word` empty for the
            // next one.
            if (!word.isEmpty()) words.append(std::exchange(word, QString()));
        } else {
            word += QStringView(query).mid(i, point.units);
        }
        i += point.units;
    }
    if (!word.isEmpty()) words.append(word);
    const QString normalised = words.join(QLatin1Char(' '));
    // Length is measured after joining, so the single spaces kept between words count toward both
    // limits; a query of only white space yields an empty string and fails the minimum.
    const qsizetype length = text::length(normalised);
    if (length < MIN_QUERY_LENGTH) throw ValueError(QStringLiteral("搜尋內容至少需要 2 個字。"));
    if (length > MAX_QUERY_LENGTH) throw ValueError(QStringLiteral("搜尋內容不可超過 200 個字。"));
    return normalised;
}

QString NovelResearchService::google_trends_url(const QString& query) {
    // Validation may throw before any address is built; the region is fixed at TW.
    return with_query(GOOGLE_TRENDS_EXPLORE, {{QStringLiteral("geo"), QStringLiteral("TW")},
                                              {QStringLiteral("q"), _validate_query(query)}});
}

QList<ResearchResult> NovelResearchService::search(const QString& query, const QString& mode,
                                                   const std::function<bool()>& cancel_check) const {
    const QString normalised = _validate_query(query);
    // Exact comparison with ResearchResult::TREND; every other mode, empty included, runs the fact
    // search.
    if (mode == ResearchResult::TREND) return search_recent_news(normalised, cancel_check);
    return search_facts(normalised, cancel_check);
}

QList<ResearchResult> NovelResearchService::search_facts(const QString& query,
                                                         const std::function<bool()>& cancel_check) const {
    // srlimit caps the hits at MAX_RESULTS, and srprop asks for the snippet and timestamp fields
    // that read_fact_reply reads.
    const QString url = with_query(wikipedia_api_, {
                                                       {QStringLiteral("action"), QStringLiteral("query")},
                                                       {QStringLiteral("format"), QStringLiteral("json")},
                                                       {QStringLiteral("formatversion"), QStringLiteral("2")},
                                                       {QStringLiteral("list"), QStringLiteral("search")},
                                                       {QStringLiteral("srsearch"), query},
                                                       {QStringLiteral("srlimit"), QString::number(MAX_RESULTS)},
                                                       {QStringLiteral("srprop"), QStringLiteral("snippet|timestamp")},
                                                       {QStringLiteral("utf8"), QStringLiteral("1")},
                                                   });
    // The API address also supplies the host of each article link.
    return read_fact_reply(_fetch_json(url, cancel_check), wikipedia_api_);
}

QList<ResearchResult> NovelResearchService::search_recent_news(const QString& query,
                                                               const std::function<bool()>& cancel_check) const {
    // Articles from the last month, newest first, at most MAX_RESULTS.
    const QString url = with_query(gdelt_api_, {
                                                   {QStringLiteral("query"), query},
                                                   {QStringLiteral("mode"), QStringLiteral("artlist")},
                                                   {QStringLiteral("maxrecords"), QString::number(MAX_RESULTS)},
                                                   {QStringLiteral("timespan"), QStringLiteral("1month")},
                                                   {QStringLiteral("sort"), QStringLiteral("datedesc")},
                                                   {QStringLiteral("format"), QStringLiteral("json")},
                                               });
    return read_news_reply(_fetch_json(url, cancel_check));
}

QString NovelResearchService::article_url(const QString& api_url, const QString& title) {
    const QUrl api(api_url);
    QString authority = api.host(QUrl::FullyEncoded);
    if (authority.contains(QLatin1Char(':'))) authority = QLatin1Char('[') + authority + QLatin1Char(']');
    if (api.port() >= 0) authority += QLatin1Char(':') + QString::number(api.port());
    QString path_title = title;
    path_title.replace(QLatin1Char(' '), QLatin1Char('_'));
    return QStringLiteral("https://") + authority + QStringLiteral("/wiki/") +
           QString::fromLatin1(QUrl::toPercentEncoding(path_title));
}

QList<ResearchResult> NovelResearchService::read_fact_reply(const ordered_json& reply, const QString& api_url) {
    if (!reply.is_object()) not_recognised();
    const auto query = reply.find("query");
    // A reply without "query", or a query without "search", is an empty success rather than an
    // error.
    if (query == reply.end()) return {};
    if (!query->is_object()) not_recognised();
    const ordered_json* items = list_at(*query, "search");
    QList<ResearchResult> results;
    if (items == nullptr) return results;
    for (const ordered_json& item : *items) {
        if (!item.is_object()) not_recognised();
        const QString title = text::trimmed(json_text_field(item, "title"));
        // Titles that trim to empty are skipped; the rest keep the API's order, and published
        // keeps only the first 10 characters of the timestamp.
        if (title.isEmpty()) continue;
        results.append(ResearchResult{
            .title = title,
            .url = article_url(api_url, title),
            .snippet = _plain_text(json_text_field(item, "snippet")),
            .source = FACT_SOURCE,
            .published = text::left(json_text_field(item, "timestamp"), 10),
            .result_type = ResearchResult::FACT,
        });
    }
    return results;
}

QList<ResearchResult> NovelResearchService::read_news_reply(const ordered_json& reply) {
    if (!reply.is_object()) not_recognised();
    const ordered_json* items = list_at(reply, "articles");
    QList<ResearchResult> results;
    if (items == nullptr) return results;
    for (const ordered_json& item : *items) {
        if (!item.is_object()) not_recognised();
        const QString url = text::trimmed(json_text_field(item, "url"));
        const QString title = text::trimmed(json_text_field(item, "title"));
        if (title.isEmpty() || !starts_with_https(url)) continue;
        // The source falls back from domain to sourcecountry to NEWS_SOURCE whenever a value gives
        // empty text.
        QString source = json_truthy_text(item.value("domain", ordered_json()));
        if (source.isEmpty()) source = json_truthy_text(item.value("sourcecountry", ordered_json()));
        if (source.isEmpty()) source = NEWS_SOURCE;
        results.append(ResearchResult{
            .title = title,
            .url = url,
            .snippet = NEWS_SNIPPET,
            .source = source,
            .published = json_text_field(item, "seendate"),
            .result_type = ResearchResult::TREND,
        });
    }
    return results;
}

bool NovelResearchService::is_secure(const QString& url) const {
    if (starts_with_https(url)) return true;
    return admit_loopback_http_ && url.startsWith(QStringLiteral("http://127.0.0.1:"), Qt::CaseInsensitive);
}

ordered_json NovelResearchService::_fetch_json(const QString& url, const std::function<bool()>& cancel_check) const {
    http::Request request;
    request.method = "GET";
    request.headers = {{"User-Agent", USER_AGENT}, {"Accept", "application/json"}};
    request.timeout = time_limit_;
    request.cancel_check = cancel_check;
    request.url = url;
    // One limit for the whole search: each hop gets what is left of it.
    const QString timed_out = QStringLiteral("網路研究服務連線失敗：") + http::total_timeout_text(time_limit_);
    QElapsedTimer clock;
    clock.start();
    // Seconds left of the one budget: with 25 s and 9.5 s already spent on a redirect, the next
    // hop gets a total_timeout of 15.5.
    const auto left = [&] { return time_limit_ - double(clock.elapsed()) / 1000.0; };
    QByteArray body;
    // `hops` counts redirects followed; the loop ends only by break with a body or by a throw.
    for (int hops = 0;; ++hops) {
        // Tested before every request, the first and each redirect target alike, so an http
        // Location fails before anything is sent to it.
        if (!is_secure(request.url)) throw RuntimeError(NOT_HTTPS);
        // A spent budget stops the search with the timeout message instead of starting a request
        // with a non-positive limit.
        if (left() <= 0) throw RuntimeError(timed_out);
        request.total_timeout = left();
        try {
            body = http::fetch(request, MAX_RESPONSE_BYTES).body;
            break;
        } catch (const http::Cancelled&) {
            throw GenerationCancelledError(QStringLiteral("網路研究已停止"));
        } catch (const http::Error& error) {
            switch (error.kind()) {
            case http::Error::Kind::TooLarge: throw RuntimeError(TOO_LARGE);
            case http::Error::Kind::Connection:
            case http::Error::Kind::Read:
                // A connection or read failure once the budget has run out is reported as the
                // search's timeout rather than with the transport's message.
                if (left() <= 0) throw RuntimeError(timed_out);
                throw RuntimeError(QStringLiteral("網路研究服務連線失敗：") + error.message());
            // Only status errors fall through to the redirect handling below.
            case http::Error::Kind::Status: break;
            }
            const int status = error.status();
            const QByteArray location = error.header("Location");
            // A 3xx without Location counts as an error, not a redirect.
            const bool redirect = status >= 300 && status < 400 && !location.isEmpty();
            if (status == 429) throw RuntimeError(TOO_MANY_REQUESTS);
            // With MAX_REDIRECTS 5, hops 0–4 may redirect, so at most six requests are made; a
            // redirect on the sixth fails with its status.
            if (!redirect || hops >= MAX_REDIRECTS)
                throw RuntimeError(QStringLiteral("網路研究來源回覆錯誤（HTTP %1）。").arg(status));
            // Location is resolved against the current address, so relative targets work; the
            // fragment is dropped and the result fully encoded before the next is_secure test.
            const QUrl next = QUrl(request.url).resolved(QUrl::fromEncoded(location.trimmed()));
            request.url = next.toString(QUrl::FullyEncoded | QUrl::RemoveFragment);
        }
    }
    // A leading UTF-8 byte order mark is removed before parsing.
    if (body.startsWith("\xEF\xBB\xBF")) body.remove(0, 3);
    try {
        // A parse failure becomes NOT_JSON, so callers see reply problems only as RuntimeError.
        return parse_json(body);
    } catch (const ValueError&) {
        throw RuntimeError(NOT_JSON);
    }
}

QString NovelResearchService::_plain_text(const QString& value) {
    // Tags to spaces.
    QString untagged;
    untagged.reserve(value.size());
    bool closes_ahead = true;  // false once no ">" follows: no later "<" opens a tag either
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A "<" opens a tag only when something other than ">" follows, so "<>" and a trailing "<"
        // stay text. Each tag becomes one space to keep words apart: "a<b>c" gives "a c".
        if (closes_ahead && value[i] == u'<' && i + 1 < value.size() && value[i + 1] != u'>') {
            const qsizetype close = value.indexOf(QLatin1Char('>'), i + 1);
            if (close > 0) {
                untagged += QLatin1Char(' ');
                i = close;
                continue;
            }
            // No ">" lies ahead, so no later "<" can close either; dropping the search keeps the
            // pass linear instead of rescanning to the end for every "<".
            closes_ahead = false;
        }
        untagged += value[i];
    }
    // Character references.
    QString decoded;
    decoded.reserve(untagged.size());
    for (qsizetype i = 0; i < untagged.size();) {
        // A "&" that starts no recognised reference is copied as one character and scanning
        // resumes right after it, so "AT&T" stays as it is.
        if (untagged[i] == u'&') {
            const qsizetype taken = decode_reference(untagged, i, decoded);
            if (taken > 0) {
                i += taken;
                continue;
            }
        }
        decoded += untagged[i++];
    }
    // White space folded and trimmed.
    QString out;
    out.reserve(decoded.size());
    bool pending_space = false;
    for (qsizetype i = 0; i < decoded.size();) {
        const text::CodePoint point = text::code_point_at(decoded, i);
        if (text::is_space(point.value)) {
            // A space is held back and written only before the next non-space character, and never
            // at the start, so runs fold to one space and both ends are trimmed: "  a \n b " gives
            // "a b".
            pending_space = !out.isEmpty();
        } else {
            if (pending_space) out += QLatin1Char(' ');
            pending_space = false;
            out += QStringView(decoded).mid(i, point.units);
        }
        i += point.units;
    }
    return out;
}
