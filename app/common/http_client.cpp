#include "app/common/http_client.h"

#include "app/common/text.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace http {

Error::Error(Kind kind, const QString& description, int status, const QString& reason,
             const QByteArray& body)
    : RuntimeError(description), kind_(kind), status_(status), reason_(reason), body_(body) {}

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

// While a cancel_check is set, the wait for data is cut into slices of this length so that a
// cancel takes effect even while the server stays silent.
constexpr qint64 kPollMs = 100;
constexpr qint64 kReadAheadBytes = 1024 * 1024;

bool is_connection_failure(QNetworkReply::NetworkError code) {
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return true;
    default:
        return false;
    }
}

QString describe(const QNetworkReply& reply, bool head_received) {
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("連線被拒絕");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("找不到主機");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("連線逾時");
    case QNetworkReply::RemoteHostClosedError:
        return head_received ? QStringLiteral("伺服器在回應途中關閉了連線")
                             : QStringLiteral("伺服器在回應前關閉了連線");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("安全連線建立失敗：") + reply.errorString();
    default:
        return reply.errorString();
    }
}

// One request on its own manager and event loop. Data is handled between turns of the loop, never
// inside a Qt slot, so callbacks may throw; the destructor aborts a reply that is still running.
class Exchange {
public:
    explicit Exchange(const Request& request) : request_(request) {}

    ~Exchange() {
        if (reply_ != nullptr) {
            QObject::disconnect(reply_, nullptr, &loop_, nullptr);
            if (!reply_->isFinished()) reply_->abort();
        }
    }

    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    Response run(const std::function<ReadPlan(const ResponseHead&)>& plan) {
        check_cancel();
        start();
        wait_for_head();
        Response response;
        response.head = head();
        if (response.head.status >= 300) throw status_error(response.head);
        const ReadPlan chosen = plan ? plan(response.head) : ReadPlan{};
        if (chosen.on_line) {
            read_lines(chosen.on_line);
        } else {
            response.body = read_body(chosen.max_bytes);
        }
        return response;
    }

private:
    void check_cancel() {
        if (request_.cancel_check && request_.cancel_check()) {
            abort();
            throw Cancelled();
        }
    }

    void abort() {
        if (reply_ != nullptr && !reply_->isFinished()) {
            QObject::disconnect(reply_, nullptr, &loop_, nullptr);
            reply_->abort();
        }
    }

    void start() {
        const QUrl url(request_.url);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https")) {
            throw Error(Error::Kind::Connection, QStringLiteral("網址格式不正確"));
        }
        QNetworkRequest qrequest(url);
        qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              QNetworkRequest::ManualRedirectPolicy);
        qrequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                              QNetworkRequest::AlwaysNetwork);
        for (const auto& [name, value] : request_.headers) {
            // A line break in a header value (a pasted key, say) would let it add headers of its own.
            for (const QByteArray& part : {name, value})
                if (part.contains('\r') || part.contains('\n') || part.contains('\0'))
                    throw Error(Error::Kind::Connection, QStringLiteral("請求標頭含有換行或空字元"));
            qrequest.setRawHeader(name, value);
        }

        const QByteArray method = request_.method.toUpper();
        if (method == "GET") {
            reply_ = manager_.get(qrequest);
        } else if (method == "POST") {
            reply_ = manager_.post(qrequest, request_.body);
        } else {
            reply_ = manager_.sendCustomRequest(qrequest, method, request_.body);
        }
        // Qt's network thread stops reading ahead once this much waits unread, so a server that
        // floods a capped reply cannot fill the memory before the cap aborts it.
        reply_->setReadBufferSize(kReadAheadBytes);

        const auto activity = [this] {
            since_activity_.restart();
            loop_.quit();
        };
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, &loop_, activity);
        QObject::connect(reply_, &QNetworkReply::readyRead, &loop_, activity);
        QObject::connect(reply_, &QNetworkReply::uploadProgress, &loop_, activity);
        QObject::connect(reply_, &QNetworkReply::finished, &loop_, activity);
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &loop_, &QEventLoop::quit);
        since_activity_.start();
    }

    // Runs the event loop once: until something arrives, the time-out passes or a poll is due.
    // Throws Cancelled or the time-out.
    void wait() {
        const qint64 timeout_ms =
            request_.timeout > 0 ? std::max<qint64>(1, std::llround(request_.timeout * 1000.0)) : -1;
        qint64 slice = -1;
        if (timeout_ms > 0) slice = std::max<qint64>(0, timeout_ms - since_activity_.elapsed());
        if (request_.cancel_check) slice = slice < 0 ? kPollMs : std::min(slice, kPollMs);
        if (slice >= 0) timer_.start(static_cast<int>(slice));
        loop_.exec();
        timer_.stop();
        check_cancel();
        if (timeout_ms > 0 && !reply_->isFinished() && reply_->bytesAvailable() == 0 &&
            since_activity_.elapsed() >= timeout_ms) {
            abort();
            throw Error(Error::Kind::Connection,
                        QStringLiteral("連線逾時（%1 秒內沒有收到資料）").arg(request_.timeout));
        }
    }

    bool head_received() const {
        return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }

    void wait_for_head() {
        while (!head_received() && !reply_->isFinished()) wait();
        if (!head_received()) {
            const QNetworkReply::NetworkError code = reply_->error();
            throw Error(is_connection_failure(code) || code == QNetworkReply::NoError
                            ? Error::Kind::Connection
                            : Error::Kind::Read,
                        code == QNetworkReply::NoError ? QStringLiteral("伺服器沒有回應")
                                                       : describe(*reply_, false));
        }
    }

    ResponseHead head() const {
        ResponseHead h;
        h.status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        h.reason = reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        for (const auto& pair : reply_->rawHeaderPairs()) h.headers.append(pair);
        return h;
    }

    // Reads until `enough` says so or the body ends; false when the body ended first.
    template <typename Consume>
    bool pump(Consume consume) {
        for (;;) {
            if (reply_->bytesAvailable() > 0) {
                if (!consume()) return true;
                continue;
            }
            if (reply_->isFinished()) return false;
            wait();
        }
    }

    // Error statuses carry their body (at most kErrorBodyLimit bytes) for the caller's detail.
    Error status_error(const ResponseHead& h) {
        QByteArray body;
        try {
            pump([&] {
                body += reply_->read(kErrorBodyLimit - body.size());
                return body.size() < kErrorBodyLimit;
            });
        } catch (const Error&) {
            // A time-out or a broken connection while reading an error body leaves what arrived.
        }
        abort();
        QString description = QStringLiteral("HTTP %1").arg(h.status);
        if (!h.reason.isEmpty()) description += QLatin1Char(' ') + h.reason;
        return Error(Error::Kind::Status, description, h.status, h.reason, body);
    }

    void throw_if_failed() {
        if (reply_->error() == QNetworkReply::NoError) return;
        const QNetworkReply::NetworkError code = reply_->error();
        const bool connection = code == QNetworkReply::TimeoutError ||
                                (code != QNetworkReply::RemoteHostClosedError && is_connection_failure(code));
        throw Error(connection ? Error::Kind::Connection : Error::Kind::Read, describe(*reply_, true));
    }

    QByteArray read_body(qint64 max_bytes) {
        QByteArray body;
        const bool over = pump([&] {
            body += max_bytes < 0 ? reply_->readAll() : reply_->read(max_bytes + 1 - body.size());
            return max_bytes < 0 || body.size() <= max_bytes;
        });
        if (over) {
            abort();
            throw Error(Error::Kind::TooLarge, QStringLiteral("回應超過 %1 位元組").arg(max_bytes));
        }
        throw_if_failed();
        return body;
    }

    // Hands one line to the caller; false when the caller wants no more.
    bool deliver(const LineHandler& on_line, const char* begin, qsizetype size) {
        if (size > 0 && begin[size - 1] == '\r') --size;
        check_cancel();
        return on_line(QByteArray(begin, size));
    }

    void read_lines(const LineHandler& on_line) {
        QByteArray buffer;
        const bool stopped = pump([&] {
            buffer += reply_->readAll();
            qsizetype start = 0;
            for (;;) {
                const qsizetype end = buffer.indexOf('\n', start);
                if (end < 0) break;
                if (!deliver(on_line, buffer.constData() + start, end - start)) return false;
                start = end + 1;
            }
            buffer.remove(0, start);
            return true;
        });
        if (stopped) {
            abort();
            return;
        }
        throw_if_failed();
        if (!buffer.isEmpty()) deliver(on_line, buffer.constData(), buffer.size());
    }

    const Request& request_;
    QNetworkAccessManager manager_;
    QNetworkReply* reply_ = nullptr;  // owned by manager_
    QEventLoop loop_;
    QTimer timer_;
    QElapsedTimer since_activity_;
};

}  // namespace

Response send(const Request& request, const std::function<ReadPlan(const ResponseHead&)>& plan) {
    Exchange exchange(request);
    return exchange.run(plan);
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
    const QUrl url(value);
    if (!url.isValid()) return EndpointCheck::Invalid;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasFragment()) {
        return EndpointCheck::HasCredentials;
    }
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme == "https" && !host.isEmpty()) return EndpointCheck::Accepted;
    if (scheme == "http" &&
        (host == "localhost" || host == "::1" || host == "127.0.0.1")) {
        return EndpointCheck::Accepted;
    }
    return EndpointCheck::NotAllowed;
}

}  // namespace http
