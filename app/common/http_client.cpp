#include "app/common/http_client.h"

#include "app/common/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace http {

Error::Error(Kind kind, const QString& description, int status, const QString& reason,
             const QByteArray& body, const Headers& headers)
    : RuntimeError(description), kind_(kind), status_(status), reason_(reason), body_(body), headers_(headers) {}

QByteArray Error::header(const QByteArray& name) const { return ResponseHead{0, {}, headers_}.header(name); }

const char* Cancelled::what() const noexcept { return "request cancelled"; }

QByteArray ResponseHead::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

bool ResponseHead::is_event_stream() const {
    return header("Content-Type").toLower().contains("text/event-stream");
}

namespace {

// ---- URLs as written ----

bool is_scheme_char(QChar c, bool first) {
    const char16_t u = c.unicode();
    const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (first) return letter;
    return letter || (u >= '0' && u <= '9') || u == '+' || u == '-' || u == '.';
}

bool is_valid_port(const QString& port) {
    if (port.isEmpty()) return true;  // "host:" means the scheme's default port
    if (port.size() > 5) return false;
    for (const QChar c : port)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return port.toInt() <= 65535;
}

}  // namespace

std::optional<UrlParts> split_url(const QString& url, bool lenient) {
    for (const QChar c : url) {
        if (!lenient && (c.unicode() <= 0x20 || c.unicode() == 0x7f || text::is_space(c.unicode()))) return std::nullopt;
    }
    UrlParts parts;
    qsizetype pos = 0;
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon > 0) {
        bool scheme = true;
        for (qsizetype i = 0; i < colon && scheme; ++i) scheme = is_scheme_char(url[i], i == 0);
        if (scheme) {
            parts.scheme = url.left(colon).toLower();
            pos = colon + 1;
        }
    }
    if (url.mid(pos, 2) == QLatin1String("//")) {
        parts.has_authority = true;
        qsizetype end = pos + 2;
        while (end < url.size() && url[end] != QLatin1Char('/') && url[end] != QLatin1Char('?') &&
               url[end] != QLatin1Char('#')) {
            ++end;
        }
        QString host_port = url.mid(pos + 2, end - pos - 2);
        pos = end;
        const qsizetype at = host_port.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            parts.has_userinfo = true;
            host_port = host_port.mid(at + 1);
        }
        QString port;
        if (host_port.startsWith(QLatin1Char('['))) {
            const qsizetype close = host_port.indexOf(QLatin1Char(']'));
            if (close < 0) return std::nullopt;
            parts.host = host_port.mid(1, close - 1);
            const QString after = host_port.mid(close + 1);
            if (!after.isEmpty() && !after.startsWith(QLatin1Char(':'))) return std::nullopt;
            port = after.mid(1);
        } else {
            const qsizetype port_mark = host_port.indexOf(QLatin1Char(':'));
            parts.host = port_mark < 0 ? host_port : host_port.left(port_mark);
            if (port_mark >= 0) port = host_port.mid(port_mark + 1);
        }
        if (parts.host.contains(QLatin1Char('[')) || parts.host.contains(QLatin1Char(']')) ||
            (!lenient && !is_valid_port(port))) {
            return std::nullopt;
        }
        parts.host = parts.host.toLower();
    }
    parts.path_start = pos;
    parts.has_fragment = url.indexOf(QLatin1Char('#'), pos) >= 0;
    return parts;
}

namespace {

// The URL handed to libcurl: scheme and authority as written (libcurl converts an international
// host name itself), every non-ASCII byte after them percent-encoded. Empty when the request may
// not go out: not http or https, no host, or a user name or password (libcurl would turn those
// into an Authorization header of its own).
QByteArray wire_url(const QString& url) {
    const std::optional<UrlParts> parts = split_url(url);
    if (!parts || (parts->scheme != QLatin1String("http") && parts->scheme != QLatin1String("https")) ||
        !parts->has_authority || parts->host.isEmpty() || parts->has_userinfo) {
        return {};
    }
    QByteArray wire = url.left(parts->path_start).toUtf8();
    static const char HEX[] = "0123456789ABCDEF";
    for (const char c : url.mid(parts->path_start).toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            wire += c;
        } else {
            wire += '%';
            wire += HEX[byte >> 4];
            wire += HEX[byte & 0x0f];
        }
    }
    return wire;
}

// ---- the exchange ----

using Clock = std::chrono::steady_clock;

// While a cancel_check is set, the wait for data is cut into slices of this length so that a
// cancel takes effect even while the server stays silent.
constexpr int POLL_MS = 100;
// A turn that brought less than this many bytes is followed by a short pause before the next wait,
// so that pieces trickling in (a server that sends every line as its own chunk) gather and one turn
// takes many of them: waking once per tiny piece would cost a poll and a receive for every line.
// The pause delays a line by at most that long, which no reader of a model's answer can notice.
constexpr qint64 GATHER_BELOW_BYTES = 16 * 1024;
constexpr auto GATHER_PAUSE = std::chrono::microseconds(1000);

void init_curl_once() {
    // Function-local statics are initialised once, even when several worker threads start at once.
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    Q_UNUSED(init);
}

// An HTTP token (a method or a header name): visible ASCII without separators.
bool is_token(const QByteArray& word) {
    if (word.isEmpty()) return false;
    for (const char c : word) {
        if (c <= 0x20 || c >= 0x7f || std::strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr) return false;
    }
    return true;
}

bool is_ssl_failure(CURLcode code) {
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One request on its own easy handle, driven by a multi handle of its own on the calling thread so
// that the wait for data can be cut into slices (cancel_check, the time-out per wait).
//
// libcurl's callbacks run inside C code, so no exception may leave them: what the caller's
// callbacks throw is kept and rethrown once libcurl has returned, after the transfer was stopped.
class Exchange {
public:
    Exchange(const Request& request, const std::function<ReadPlan(const ResponseHead&)>& plan)
        : request_(request), plan_(plan) {
        if (request.timeout > 0) timeout_ms_ = std::max<qint64>(1, std::llround(request.timeout * 1000.0));
        if (request.total_timeout > 0)
            total_timeout_ms_ = std::max<qint64>(1, std::llround(request.total_timeout * 1000.0));
    }

    ~Exchange() {
        if (multi_ && easy_) curl_multi_remove_handle(multi_.get(), easy_.get());
    }

    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    Response run() {
        check_cancel();
        start();
        const CURLcode result = drive();
        return finish(result);
    }

private:
    enum class Mode { Head, Body, Lines, ErrorBody };

    void check_cancel() const {
        if (request_.cancel_check && request_.cancel_check()) throw Cancelled();
    }

    void build_headers() {
        bool has_accept = false;
        bool has_content_type = false;
        bool has_expect = false;
        for (const auto& [name, value] : request_.headers) {
            // A line break in a header value (a pasted key, say) would let it add headers of its own.
            for (const QByteArray& part : {name, value})
                if (part.contains('\r') || part.contains('\n') || part.contains('\0'))
                    throw Error(Error::Kind::Connection, QStringLiteral("請求標頭含有換行或空字元"));
            if (!is_token(name)) throw Error(Error::Kind::Connection, QStringLiteral("請求標頭名稱不正確"));
            has_accept |= name.compare("Accept", Qt::CaseInsensitive) == 0;
            has_content_type |= name.compare("Content-Type", Qt::CaseInsensitive) == 0;
            has_expect |= name.compare("Expect", Qt::CaseInsensitive) == 0;
            // "Name:" alone would remove a header of libcurl's; "Name;" sends it empty.
            append_header(value.isEmpty() ? name + ';' : name + ": " + value);
        }
        // libcurl adds these by default; an empty value removes them, so that only the headers the
        // caller gave go out (besides Host and Content-Length).
        if (!has_accept) append_header("Accept:");
        if (!has_content_type) append_header("Content-Type:");
        if (!has_expect) append_header("Expect:");
    }

    void append_header(const QByteArray& line) {
        curl_slist* appended = curl_slist_append(headers_.get(), line.constData());
        if (appended == nullptr) throw Error(Error::Kind::Connection, QStringLiteral("記憶體不足，無法建立請求"));
        if (!headers_) headers_.reset(appended);
    }

    void start() {
        const QByteArray url = wire_url(request_.url);
        if (url.isEmpty()) throw Error(Error::Kind::Connection, QStringLiteral("網址格式不正確"));
        const QByteArray method = request_.method.toUpper();
        if (!is_token(method)) throw Error(Error::Kind::Connection, QStringLiteral("請求方法不正確"));
        build_headers();

        init_curl_once();
        easy_.reset(curl_easy_init());
        multi_.reset(curl_multi_init());
        if (!easy_ || !multi_) throw Error(Error::Kind::Connection, QStringLiteral("無法建立 HTTP 連線"));
        CURL* e = easy_.get();
        errors_[0] = '\0';
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors_);
        if (curl_easy_setopt(e, CURLOPT_URL, url.constData()) != CURLE_OK)
            throw Error(Error::Kind::Connection, QStringLiteral("網址格式不正確"));
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name look-ups
        curl_easy_setopt(e, CURLOPT_PROXY, "");     // no proxy, not even one named in the environment
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        // A fresh connection, closed afterwards: libcurl retries a request only on a reused
        // connection that turned out dead, so this keeps every request to one sending.
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        if (method == "GET") {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_.body.constData());
            if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
        }
        if (curl_multi_add_handle(multi_.get(), e) != CURLM_OK)
            throw Error(Error::Kind::Connection, QStringLiteral("無法建立 HTTP 連線"));
        last_activity_ = Clock::now();
        started_ = last_activity_;
    }

    qint64 idle_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_activity_).count();
    }

    qint64 elapsed_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    }

    // Sent bytes count as activity too: a large body going out slowly is no silent server.
    void note_upload() {
        curl_off_t sent = 0;
        if (curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK && sent != uploaded_) {
            uploaded_ = sent;
            last_activity_ = Clock::now();
        }
    }

    // Whether `spent_ms` is still within a limit (none when <= 0), shortening `wait_ms` to what is
    // left of it; once the limit is used up, `over` is set.
    static bool within(qint64 limit_ms, qint64 spent_ms, bool& over, int& wait_ms) {
        if (limit_ms <= 0) return true;
        const qint64 left = limit_ms - spent_ms;
        if (left <= 0) {
            over = true;
            return false;
        }
        wait_ms = static_cast<int>(std::min<qint64>(wait_ms, left));
        return true;
    }

    // Runs the transfer until it ends; polls cancel_check and the time-out between turns.
    CURLcode drive() {
        CURLM* multi = multi_.get();
        for (;;) {
            int running = 0;
            const qint64 received_before = received_;
            const CURLMcode code = curl_multi_perform(multi, &running);
            if (code != CURLM_OK)
                throw Error(head_done_ ? Error::Kind::Read : Error::Kind::Connection,
                            QString::fromUtf8(curl_multi_strerror(code)));
            if (running == 0) break;
            check_cancel();
            note_upload();
            int wait_ms = request_.cancel_check ? POLL_MS : 1000;
            if (!within(timeout_ms_, idle_ms(), timed_out_, wait_ms) ||
                !within(total_timeout_ms_, elapsed_ms(), call_timed_out_, wait_ms))
                return CURLE_OPERATION_TIMEDOUT;
            const qint64 received = received_ - received_before;
            if (received > 0 && received < GATHER_BELOW_BYTES) std::this_thread::sleep_for(GATHER_PAUSE);
            curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
        }
        CURLcode result = CURLE_OK;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        return result;
    }

    Response finish(CURLcode result) {
        if (failure_) std::rethrow_exception(failure_);
        if (cancelled_) throw Cancelled();
        // Error statuses carry what arrived of their body (at most ERROR_BODY_LIMIT bytes), even
        // when a time-out or a broken connection cut it short.
        if (mode_ == Mode::ErrorBody) throw status_error();
        Response response;
        response.head = head_;
        if (stopped_) return response;
        if (too_large_) {
            throw Error(Error::Kind::TooLarge, QStringLiteral("回應超過 %1 位元組").arg(max_bytes_));
        }
        if (timed_out_) {
            throw Error(Error::Kind::Connection,
                        QStringLiteral("連線逾時（%1 秒內沒有收到資料）").arg(request_.timeout));
        }
        if (call_timed_out_) {
            throw Error(Error::Kind::Connection, total_timeout_text(request_.total_timeout));
        }
        if (result != CURLE_OK || !head_done_) throw failure(result);
        if (mode_ == Mode::Lines) {
            if (!partial_.isEmpty()) {
                const QByteArray last = std::exchange(partial_, QByteArray());
                deliver(last.constData(), last.size());
                if (failure_) std::rethrow_exception(failure_);
                if (cancelled_) throw Cancelled();
            }
        } else {
            response.body = std::move(body_);
        }
        return response;
    }

    Error status_error() const {
        QString description = QStringLiteral("HTTP %1").arg(head_.status);
        if (!head_.reason.isEmpty()) description += QLatin1Char(' ') + head_.reason;
        return Error(Error::Kind::Status, description, head_.status, head_.reason, body_, head_.headers);
    }

    QString curl_text(CURLcode code) const {
        return QString::fromUtf8(errors_[0] != '\0' ? errors_ : curl_easy_strerror(code)).trimmed();
    }

    // Before the head: the connection could not be made or gave no reply (Connection); after it:
    // the reply broke off (Read), a time-out still counting as a connection failure.
    Error failure(CURLcode code) const {
        using Kind = Error::Kind;
        const bool replied = head_done_;
        switch (code) {
        case CURLE_COULDNT_CONNECT: {
            long os_error = 0;
            curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &os_error);
            if (os_error == ECONNREFUSED) return Error(Kind::Connection, QStringLiteral("連線被拒絕"));
            if (os_error == ENETUNREACH || os_error == EHOSTUNREACH)
                return Error(Kind::Connection, QStringLiteral("無法連到主機（網路無法到達）"));
            return Error(Kind::Connection, QStringLiteral("無法建立連線：") + curl_text(code));
        }
        case CURLE_COULDNT_RESOLVE_HOST: return Error(Kind::Connection, QStringLiteral("找不到主機"));
        case CURLE_OPERATION_TIMEDOUT: return Error(Kind::Connection, QStringLiteral("連線逾時"));
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            if (!replied) return Error(Kind::Connection, QStringLiteral("網址格式不正確"));
            break;
        case CURLE_GOT_NOTHING:
            return Error(Kind::Connection, QStringLiteral("伺服器在回應前關閉了連線"));
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return replied ? Error(Kind::Read, QStringLiteral("伺服器在回應途中關閉了連線"))
                           : Error(Kind::Connection, QStringLiteral("伺服器在回應前關閉了連線"));
        case CURLE_OK:  // ended without a complete head
            return Error(Kind::Connection, QStringLiteral("伺服器沒有回應"));
        default:
            if (is_ssl_failure(code))
                return Error(Kind::Connection, QStringLiteral("安全連線建立失敗：") + curl_text(code));
            break;
        }
        return Error(Kind::Read, curl_text(code));
    }

    // ---- libcurl callbacks ----

    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        const size_t n = size * count;
        return static_cast<Exchange*>(self)->take_header_line(data, n) ? n : 0;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        const size_t n = size * count;
        return static_cast<Exchange*>(self)->take_body(data, n) ? n : CURL_WRITEFUNC_ERROR;
    }

    bool take_header_line(const char* data, size_t size) {
        last_activity_ = Clock::now();
        received_ += static_cast<qint64>(size);
        if (head_done_) return true;  // trailers after a chunked body
        QByteArray line(data, static_cast<qsizetype>(size));
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        if (line.startsWith("HTTP/")) {
            // "HTTP/1.1 200 OK": a new head begins (after an interim 1xx reply, say).
            head_ = ResponseHead();
            const QList<QByteArray> words = line.split(' ');
            head_.status = words.value(1).toInt();
            const qsizetype reason_at = line.indexOf(' ', line.indexOf(' ') + 1);
            if (reason_at > 0) head_.reason = QString::fromLatin1(line.mid(reason_at + 1).trimmed());
            return true;
        }
        if (line.isEmpty()) {
            if (head_.status >= 100 && head_.status < 200) return true;  // interim: the real head follows
            head_done_ = true;
            if (head_.status >= 300) {
                mode_ = Mode::ErrorBody;
                return true;
            }
            return choose_plan();
        }
        if ((line.startsWith(' ') || line.startsWith('\t')) && !head_.headers.isEmpty()) {
            head_.headers.last().second += ' ' + line.trimmed();  // an obsolete folded line
            return true;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) head_.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        return true;
    }

    bool choose_plan() {
        try {
            const ReadPlan plan = plan_ ? plan_(head_) : ReadPlan{};
            if (plan.on_line) {
                on_line_ = plan.on_line;
                mode_ = Mode::Lines;
            } else {
                max_bytes_ = plan.max_bytes;
                mode_ = Mode::Body;
            }
            return true;
        } catch (...) {
            failure_ = std::current_exception();
            return false;
        }
    }

    bool take_body(const char* data, size_t size) {
        last_activity_ = Clock::now();
        received_ += static_cast<qint64>(size);
        const auto n = static_cast<qsizetype>(size);
        switch (mode_) {
        case Mode::Head:
            return false;  // a body before any head: no HTTP reply at all
        case Mode::ErrorBody:
            body_.append(data, static_cast<qsizetype>(std::min<qint64>(n, ERROR_BODY_LIMIT - body_.size())));
            return body_.size() < ERROR_BODY_LIMIT;  // the rest is not read
        case Mode::Body:
            if (max_bytes_ < 0) {
                body_.append(data, n);
                return true;
            }
            // At most max_bytes + 1 bytes are kept: enough to know that the body is too large.
            body_.append(data, static_cast<qsizetype>(std::min<qint64>(n, max_bytes_ + 1 - body_.size())));
            too_large_ = body_.size() > max_bytes_;
            return !too_large_;
        case Mode::Lines:
            return take_lines(data, n);
        }
        return false;
    }

    // Splits at LF as the bytes arrive; a line is copied only when it spans two deliveries.
    bool take_lines(const char* data, qsizetype size) {
        const char* begin = data;
        const char* const end = data + size;
        while (begin < end) {
            const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
            if (newline == nullptr) {
                partial_.append(begin, end - begin);
                return true;
            }
            bool more = false;
            if (partial_.isEmpty()) {
                more = deliver(begin, newline - begin);
            } else {
                partial_.append(begin, newline - begin);
                more = deliver(partial_.constData(), partial_.size());
                partial_.resize(0);
            }
            if (!more) return false;
            begin = newline + 1;
        }
        return true;
    }

    // Hands one line (one trailing CR removed) to the caller after polling cancel_check; false
    // when reading must stop: the caller wants no more, cancelled, or something was thrown.
    bool deliver(const char* begin, qsizetype size) {
        if (size > 0 && begin[size - 1] == '\r') --size;
        try {
            if (request_.cancel_check && request_.cancel_check()) {
                cancelled_ = true;
                return false;
            }
            if (on_line_(QByteArray(begin, size))) return true;
            stopped_ = true;
        } catch (...) {
            failure_ = std::current_exception();
        }
        return false;
    }

    const Request& request_;
    const std::function<ReadPlan(const ResponseHead&)>& plan_;
    qint64 timeout_ms_ = -1;
    qint64 total_timeout_ms_ = -1;

    std::unique_ptr<curl_slist, ListDeleter> headers_;
    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::unique_ptr<CURL, EasyDeleter> easy_;  // removed from multi_ in the destructor, before both go
    char errors_[CURL_ERROR_SIZE] = {};

    Clock::time_point last_activity_;
    Clock::time_point started_;
    curl_off_t uploaded_ = 0;
    qint64 received_ = 0;  // bytes of head and body so far

    ResponseHead head_;
    bool head_done_ = false;
    Mode mode_ = Mode::Head;
    qint64 max_bytes_ = -1;
    LineHandler on_line_;
    QByteArray body_;
    QByteArray partial_;  // the start of a line whose LF has not arrived yet

    std::exception_ptr failure_;  // thrown by a caller's callback inside libcurl's
    bool cancelled_ = false;
    bool stopped_ = false;  // the line handler wanted no more
    bool too_large_ = false;
    bool timed_out_ = false;       // a wait for data took longer than request_.timeout
    bool call_timed_out_ = false;  // the whole call took longer than request_.total_timeout
};

}  // namespace

QString total_timeout_text(double seconds) { return QStringLiteral("連線逾時（%1 秒內沒有收完回應）").arg(seconds); }

Response send(const Request& request, const std::function<ReadPlan(const ResponseHead&)>& plan) {
    Exchange exchange(request, plan);
    return exchange.run();
}

Response fetch(const Request& request, qint64 max_bytes) {
    return send(request, [max_bytes](const ResponseHead&) {
        ReadPlan plan;
        plan.max_bytes = max_bytes;
        return plan;
    });
}

ResponseHead read_lines(const Request& request, const LineHandler& on_line) {
    return send(request, [&on_line](const ResponseHead&) {
               ReadPlan plan;
               plan.on_line = on_line;
               return plan;
           }).head;
}

EndpointCheck check_endpoint(const QString& endpoint) {
    const QString value = text::trimmed(endpoint);
    if (value.isEmpty() || text::length(value) > 2048) return EndpointCheck::Invalid;
    const std::optional<UrlParts> url = split_url(value);
    if (!url) return EndpointCheck::Invalid;
    if (url->has_userinfo || url->has_fragment) return EndpointCheck::HasCredentials;
    if (url->scheme == QLatin1String("https") && !url->host.isEmpty()) return EndpointCheck::Accepted;
    if (url->scheme == QLatin1String("http") &&
        (url->host == QLatin1String("localhost") || url->host == QLatin1String("::1") ||
         url->host == QLatin1String("127.0.0.1"))) {
        return EndpointCheck::Accepted;
    }
    return EndpointCheck::NotAllowed;
}

}  // namespace http
