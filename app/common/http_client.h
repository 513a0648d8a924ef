#pragma once
// HTTP requests of the AI providers and web look-ups.
//
// Each call drives its own libcurl handle on the calling thread, on a connection of its own that is
// never reused, so calls share no state, may run on several worker threads at once, and a request
// is sent at most once: a connection that closes before the reply is a failure, never a reason to
// send the request again (a generated or billed prompt must not run twice). Redirects are never
// followed (a 3xx reply is an error status): a key header must not travel to another host. No proxy
// is used, whatever the environment says: prompts for the local model server must not leave the
// machine. Callbacks (the plan, the line handler, cancel_check) run on the calling thread and may
// throw; the request is aborted and the exception passes through.
#include "app/common/errors.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace http {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Bytes of an error body that are kept; the rest is not read.
inline constexpr qint64 ERROR_BODY_LIMIT = 64000;

struct Request {
    QByteArray method = "POST";  // "POST" or "GET"
    QString url;                 // http or https with a host and without a user name or password;
                                 // anything else fails as a connection error
    Headers headers;             // sent as given, and besides them only Host and, with a body,
                                 // Content-Length (no User-Agent, Accept or encoding of our own)
    QByteArray body;             // sent with POST
    // Seconds allowed for opening the connection and for EACH single wait for data, not for the
    // whole call: a long stream succeeds as long as data keeps arriving. <= 0: no limit.
    double timeout = 30.0;
    // Seconds allowed for the whole call, from sending to the last byte of the body: a source that
    // keeps trickling data within `timeout` is stopped all the same. <= 0: no limit.
    double total_timeout = 0.0;
    // Polled before sending (true: nothing is sent), about every 100 ms while waiting, and before
    // every line handed to a LineHandler. When it returns true the request is aborted at once and
    // Cancelled is thrown.
    std::function<bool()> cancel_check;
};

struct ResponseHead {
    int status = 0;
    QString reason;   // the reason phrase, may be empty
    Headers headers;  // as received

    // The value of a header, name compared without regard to case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    // Content-Type contains "text/event-stream", compared without regard to case.
    bool is_event_stream() const;
};

struct Response {
    ResponseHead head;
    QByteArray body;  // empty when the reply was read line by line
};

// Receives each line of the body: split at LF, one trailing CR removed; a last line without LF is
// delivered at the end. Return false to stop reading; the connection is then closed.
using LineHandler = std::function<bool(const QByteArray& line)>;

// How a successful reply (status below 300) is read, chosen once its head has arrived.
struct ReadPlan {
    LineHandler on_line;    // set: read line by line (no byte cap); empty: read the whole body
    qint64 max_bytes = -1;  // whole body: more than this many bytes fails with Error::Kind::TooLarge
                            // (at most max_bytes + 1 are read); < 0: no cap
};

// A failed exchange. message() is the system's description of the failure (Chinese, with libcurl's
// own text where no Chinese one fits), meant to follow the caller's prefix such as "無法連線到 API：".
class Error : public RuntimeError {
public:
    enum class Kind {
        Connection,  // refused, host not found, TLS failure, bad URL, closed before any reply,
                     // time-out while connecting, while waiting for data or for the whole call
        Read,        // any other failure while receiving (e.g. the connection dropped mid-body)
        TooLarge,    // the body passed ReadPlan::max_bytes
        Status,      // status 300 or above; status(), reason() and body() are set
    };
    Error(Kind kind, const QString& description, int status = 0, const QString& reason = {},
          const QByteArray& body = {}, const Headers& headers = {});

    Kind kind() const noexcept { return kind_; }
    int status() const noexcept { return status_; }
    const QString& reason() const noexcept { return reason_; }
    // At most ERROR_BODY_LIMIT bytes of the error body.
    const QByteArray& body() const noexcept { return body_; }
    // A header of the error reply (e.g. the Location of a redirect the caller may follow itself),
    // name compared without regard to case; empty when absent.
    QByteArray header(const QByteArray& name) const;

private:
    Kind kind_;
    int status_;
    QString reason_;
    QByteArray body_;
    Headers headers_;
};

// cancel_check turned true. Deliberately not a RuntimeError, so that no handler mistakes it for a
// failure: callers turn it into their own cancellation (e.g. GenerationCancelledError).
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override;
};

// The description of a call stopped by Request::total_timeout of `seconds`.
QString total_timeout_text(double seconds);

// Sends the request, waits for the reply's head, asks `plan` how to read the body and reads it.
// An error status is thrown as Error (Status) before `plan` is called.
Response send(const Request& request, const std::function<ReadPlan(const ResponseHead&)>& plan);
// The whole body; max_bytes < 0: no cap.
Response fetch(const Request& request, qint64 max_bytes = -1);
// The body line by line.
ResponseHead read_lines(const Request& request, const LineHandler& on_line);

// The parts of a URL that the rules look at, taken from the text exactly as written: nothing is
// decoded, resolved or normalised except that the scheme and the host are put in lower case.
struct UrlParts {
    QString scheme;  // empty when the text has none
    bool has_authority = false;
    bool has_userinfo = false;
    QString host;  // without the brackets of an IPv6 literal
    bool has_fragment = false;
    qsizetype path_start = 0;  // where the path begins, right after the authority
};
// Splits `url` as written; nullopt when it is no URL at all: white space or a control character
// inside, unbalanced brackets around the host, or a port that is not a number up to 65535. A
// lenient split asks only for balanced brackets: white space and the port are left to the caller
// (a stored address is judged by its scheme, host and user part alone).
std::optional<UrlParts> split_url(const QString& url, bool lenient = false);

// The endpoint rule of the AI settings, as a classification; callers word their own messages.
// The URL is judged as written, never as a URL library would rewrite it: "http://127.1/" and
// "http://0x7f000001/" are not the loopback host, only the host's letter case is ignored.
enum class EndpointCheck {
    Accepted,
    Invalid,         // empty after trimming, over 2048 characters, or not a URL at all (white space
                     // or control characters inside, unbalanced brackets, a port that is no number)
    HasCredentials,  // a user name, a password or a fragment ("@" before the host, or any "#")
    NotAllowed,      // neither HTTPS with a host nor plain HTTP on localhost, 127.0.0.1 or [::1]
};
// Classifies text::trimmed(endpoint); the checks run in the order of the enum.
EndpointCheck check_endpoint(const QString& endpoint);

}  // namespace http
