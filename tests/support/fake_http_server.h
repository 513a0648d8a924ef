#pragma once
// A scripted HTTP server on the loopback address for tests of AI providers and web look-ups.
//
// It listens on a free port of 127.0.0.1 from construction on, answers in background threads and
// stops itself in its destructor (every delay it plays is cut short then). Routes map a method and
// a path to a handler that returns a FakeReply; every request is recorded first, so a test can
// check what the server received. Unknown routes answer 404.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

using FakeHeaders = QList<QPair<QByteArray, QByteArray>>;

struct RecordedRequest {
    QByteArray method;
    QString path;   // without the query
    QString query;  // the raw query after "?", empty when none
    FakeHeaders headers;  // as received: names in the client's spelling, repeats kept
    QByteArray body;

    // Value of a header (name compared without case); empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool has_header(const QByteArray& name) const;
    // Every header as "name: value" with the name in lower case, sorted: the exact set a client sent
    // (except a header with an empty value, which cpp-httplib drops).
    QList<QByteArray> header_lines() const;
};

// What a route answers.
struct FakeReply {
    struct Part {
        int delay_ms = 0;  // waited before the bytes are written
        QByteArray bytes;
    };

    int status = 200;
    QByteArray content_type = "application/json";
    FakeHeaders headers;  // extra headers, e.g. Location
    int delay_ms = 0;     // waited before anything is answered (not even the status line)

    // A plain reply sends `body` with a Content-Length. A streamed reply sends `parts` in chunked
    // encoding, each after its delay, uncompressed and flushed at once.
    bool streamed = false;
    QByteArray body;
    QList<Part> parts;
    // Streamed only: close the connection after the parts instead of ending the body properly.
    bool drop_at_end = false;
    // Close the connection right after reading the request, without answering anything.
    bool close_without_reply = false;

    // Builders for the usual shapes.
    static FakeReply json(const QByteArray& body, int status = 200);
    static FakeReply text(int status, const QByteArray& body, const QByteArray& content_type);
    static FakeReply html_error(int status, const QByteArray& html);
    // Any bytes streamed in pieces with a fixed delay before each piece.
    static FakeReply stream(const QByteArray& content_type, const QList<QByteArray>& pieces,
                            int delay_ms = 0);
    // Newline-delimited JSON: each line followed by "\n", one piece per line.
    static FakeReply ndjson(const QList<QByteArray>& lines, int delay_ms = 0);
    // Server-sent events: "data: <payload>\n\n" for each payload, then "data: [DONE]\n\n" when
    // `done` is set; content type text/event-stream.
    static FakeReply event_stream(const QList<QByteArray>& payloads, bool done = true,
                                  int delay_ms = 0);
    // A body of exactly `size` bytes (filled with 'x').
    static FakeReply sized(qint64 size, const QByteArray& content_type = "application/json");
    // A 302 to `location`.
    static FakeReply redirect(const QByteArray& location);
    // No reply at all: the connection is closed once the request has been read.
    static FakeReply closed();
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

class FakeHttpServer {
public:
    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // Replaces any earlier handler of the same method and path. Safe while requests run.
    void route(const QByteArray& method, const QString& path, FakeHandler handler);
    // Always answers the same reply.
    void route(const QByteArray& method, const QString& path, const FakeReply& reply);

    quint16 port() const;
    // "http://127.0.0.1:<port>" followed by `path`.
    QString url(const QString& path) const;

    // Requests received so far, in order of arrival.
    QList<RecordedRequest> requests() const;
    qsizetype request_count() const;

    // A loopback port on which nothing listens (bound once, then released).
    static quint16 closed_port();

private:
    struct State;
    std::unique_ptr<State> state_;
};
