/*
 * Test HTTP server on the loopback address, run by cpp-httplib on its own thread, with helpers
 * that build canned replies. Every request is recorded, then looked up by "METHOD path" among the
 * routes the test registered; the handler's FakeReply decides whether to answer at once, after a
 * delay, as a stream of pieces, as a reply cut short, or by closing the connection. Routes,
 * recorded requests and the stopping flag are shared between the test thread and the server thread
 * under one mutex. The destructor sets stopping and wakes every pause before stopping the server,
 * so pending delays end and the join can return.
 */
#include "tests/support/fake_http_server.h"

#include <QMap>

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

// Names compare case-insensitively and the first match wins; an absent header and an empty value
// both return empty, which is why has_header exists.
QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

bool RecordedRequest::has_header(const QByteArray& name) const {
    for (const auto& pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// Names are lowercased and the lines sorted so that tests can compare header sets without
// depending on the order httplib stores them in.
QList<QByteArray> RecordedRequest::header_lines() const {
    QList<QByteArray> lines;
    for (const auto& [key, value] : headers) lines.append(key.toLower() + ": " + value);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Only status and body are set here; content_type keeps the struct's default.
FakeReply FakeReply::json(const QByteArray& body, int status) {
    FakeReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

FakeReply FakeReply::text(int status, const QByteArray& body, const QByteArray& content_type) {
    FakeReply reply;
    reply.status = status;
    reply.body = body;
    reply.content_type = content_type;
    return reply;
}

FakeReply FakeReply::html_error(int status, const QByteArray& html) {
    return text(status, html, "text/html; charset=utf-8");
}

// Every piece gets the same delay before it is written, and the status keeps its default.
FakeReply FakeReply::stream(const QByteArray& content_type, const QList<QByteArray>& pieces,
                            int delay_ms) {
    FakeReply reply;
    reply.content_type = content_type;
    reply.streamed = true;
    for (const QByteArray& piece : pieces) reply.parts.append({delay_ms, piece});
    return reply;
}

FakeReply FakeReply::ndjson(const QList<QByteArray>& lines, int delay_ms) {
    QList<QByteArray> pieces;
    for (const QByteArray& line : lines) pieces.append(line + '\n');
    return stream("application/x-ndjson", pieces, delay_ms);
}

// Each payload is framed as one server-sent event, a data line followed by a blank line, and
// `done` appends the [DONE] event after them.
FakeReply FakeReply::event_stream(const QList<QByteArray>& payloads, bool done, int delay_ms) {
    QList<QByteArray> pieces;
    for (const QByteArray& payload : payloads) pieces.append("data: " + payload + "\n\n");
    if (done) pieces.append("data: [DONE]\n\n");
    return stream("text/event-stream", pieces, delay_ms);
}

// The body is `size` bytes of 'x', enough to exercise size limits without meaningful content.
FakeReply FakeReply::sized(qint64 size, const QByteArray& content_type) {
    FakeReply reply;
    reply.content_type = content_type;
    reply.body = QByteArray(size, 'x');
    return reply;
}

FakeReply FakeReply::redirect(const QByteArray& location) {
    FakeReply reply = text(302, {}, "text/plain");
    reply.headers.append({"Location", location});
    return reply;
}

FakeReply FakeReply::closed() {
    FakeReply reply;
    reply.close_without_reply = true;
    return reply;
}

// Shared by the test thread and the server thread; `mutex` guards `stopping`, `routes` and
// `requests`.
struct FakeHttpServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    QMap<QByteArray, FakeHandler> routes;  // "METHOD path"
    QList<RecordedRequest> requests;

    // Waits, cut short when the server stops; false then.
    bool pause(int ms) {
        std::unique_lock lock(mutex);
        // The predicate makes the wait end as soon as `stopping` is set; negating the result means
        // true only when the full time elapsed, e.g. pause(500) during shutdown returns false at
        // once.
        return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    void answer(const httplib::Request& req, httplib::Response& res);
};

namespace {

RecordedRequest record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = QByteArray::fromStdString(req.method);
    r.path = QString::fromStdString(req.path);
    // The query is everything after the first '?' of the raw target, while `path` has no query, so
    // routes match whatever query a client adds.
    const auto mark = req.target.find('?');
    if (mark != std::string::npos) r.query = QString::fromStdString(req.target.substr(mark + 1));
    for (const auto& [key, value] : req.headers) {
        // httplib adds these itself; they were not sent.
        if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") {
            continue;
        }
        r.headers.append({QByteArray::fromStdString(key), QByteArray::fromStdString(value)});
    }
    r.body = QByteArray::fromStdString(req.body);
    return r;
}

// Converts the port from network byte order.
quint16 port_of(const sockaddr_in& address) { return ntohs(address.sin_port); }

// Shuts the connection of `req` down in both directions, so that the client sees it closed before
// any reply; httplib's own answer then fails to go out. cpp-httplib does not hand the socket to a
// handler, so it is found among the process's sockets by the two ports of the connection.
void close_connection_of(const httplib::Request& req) {
    // Collects every open descriptor number of the process, skipping the "." and ".." entries.
    std::vector<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') fds.push_back(std::atoi(entry->d_name));
        }
        closedir(dir);
    }
    for (const int fd : fds) {
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t local_size = sizeof local;
        socklen_t peer_size = sizeof peer;
        // Only IPv4 sockets are considered, and the listening socket has no peer, so getpeername
        // fails for it and it is skipped.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 || local.sin_family != AF_INET) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
        // Matching both the local and the remote port singles out the accepted connection of this
        // request among all sockets on the same local port.
        if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
            shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

}  // namespace

void FakeHttpServer::State::answer(const httplib::Request& req, httplib::Response& res) {
    // The request is recorded before the route lookup, so unmatched requests still appear in
    // requests(); the handler is copied out and called after the lock is released, so it may call
    // back into the server.
    const RecordedRequest recorded = record(req);
    FakeHandler handler;
    {
        std::lock_guard lock(mutex);
        requests.append(recorded);
        handler = routes.value(recorded.method + ' ' + recorded.path.toUtf8());
    }
    if (!handler) {
        res.status = 404;
        res.set_content(R"({"error":"no route"})", "application/json");
        return;
    }
    const FakeReply reply = handler(recorded);
    if (reply.close_without_reply) {
        close_connection_of(req);
        return;
    }
    // When shutdown interrupts the delay, the response is left unfilled.
    if (reply.delay_ms > 0 && !pause(reply.delay_ms)) return;

    res.status = reply.status;
    for (const auto& [key, value] : reply.headers) res.set_header(key.toStdString(), value.toStdString());
    if (!reply.streamed) {
        res.set_content(reply.body.toStdString(), reply.content_type.toStdString());
        return;
    }
    // A stream must reach the client piece by piece: compression would hold pieces back.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (reply.drop_at_end) {
        // A dropped reply announces more bytes than it sends, so the cut is visible to any client;
        // a chunked reply cut at a chunk boundary is not reliably reported by Qt's HTTP stack.
        size_t total = 1;
        for (const FakeReply::Part& part : reply.parts) total += static_cast<size_t>(part.bytes.size());
        res.set_content_provider(total, reply.content_type.toStdString(),
                                 [this, reply](size_t offset, size_t, httplib::DataSink& sink) {
                                     // All parts are written on the first call at offset 0;
                                     // returning false afterwards ends the response before the
                                     // announced length is reached.
                                     if (offset > 0) return false;
                                     for (const FakeReply::Part& part : reply.parts) {
                                         if (part.delay_ms > 0 && !pause(part.delay_ms)) return false;
                                         if (!sink.is_writable() || !sink.write(part.bytes.constData(), part.bytes.size()))
                                             return false;
                                     }
                                     return false;
                                 });
        return;
    }
    // Each part goes out as it is written, and done() sends the closing chunk so the client sees a
    // complete reply.
    res.set_chunked_content_provider(
        reply.content_type.toStdString(), [this, reply](size_t, httplib::DataSink& sink) {
            for (const FakeReply::Part& part : reply.parts) {
                if (part.delay_ms > 0 && !pause(part.delay_ms)) return false;
                if (!sink.is_writable() || !sink.write(part.bytes.constData(), part.bytes.size())) {
                    return false;
                }
            }
            if (reply.drop_at_end) return false;
            sink.done();
            return true;
        });
}

// The handler captures a reference to State; it stays valid because State lives on the heap behind
// state_ until the destructor has joined the thread.
FakeHttpServer::FakeHttpServer() : state_(std::make_unique<State>()) {
    State& s = *state_;
    const httplib::Server::Handler handler = [&s](const httplib::Request& req, httplib::Response& res) {
        s.answer(req, res);
    };
    // The ".*" pattern sends every path of these five methods to answer, which does its own route
    // lookup.
    s.server.Get(".*", handler);
    s.server.Post(".*", handler);
    s.server.Put(".*", handler);
    s.server.Patch(".*", handler);
    s.server.Delete(".*", handler);
    // One request per connection: no idle keep-alive connection can hold up the shutdown.
    s.server.set_keep_alive_max_count(1);
    // Binds a free port chosen on the loopback address; a result of zero or less means no port
    // could be bound.
    s.port = s.server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) throw std::runtime_error("fake HTTP server: no free loopback port");
    // listen_after_bind runs the accept loop on this thread until stop() is called.
    s.thread = std::thread([&s] { s.server.listen_after_bind(); });
    // stop() before the listener runs would do nothing and leave the destructor's join waiting.
    while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag is set under the lock before notify_all, so a pause that checks the predicate cannot
// miss the wake-up; only then are the server stopped and the thread joined.
FakeHttpServer::~FakeHttpServer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

void FakeHttpServer::route(const QByteArray& method, const QString& path, FakeHandler handler) {
    std::lock_guard lock(state_->mutex);
    // The method is uppercased so route("get", ...) matches a GET request, and a second route with
    // the same key replaces the first.
    state_->routes.insert(method.toUpper() + ' ' + path.toUtf8(), std::move(handler));
}

void FakeHttpServer::route(const QByteArray& method, const QString& path, const FakeReply& reply) {
    // The reply is copied into the handler, so every request on this route gets the same reply.
    route(method, path, [reply](const RecordedRequest&) { return reply; });
}

quint16 FakeHttpServer::port() const { return static_cast<quint16>(state_->port); }

QString FakeHttpServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

QList<RecordedRequest> FakeHttpServer::requests() const {
    // Returns a copy taken under the lock, so it can be read while the server keeps recording.
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

qsizetype FakeHttpServer::request_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

// Binding to port 0 lets the kernel pick a free loopback port, which is read back and then
// released; nothing listens on it afterwards, so connecting to it is expected to fail unless
// something else takes the port first.
quint16 FakeHttpServer::closed_port() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0) throw std::runtime_error("fake HTTP server: no socket for a closed port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    close(probe);
    if (!bound) throw std::runtime_error("fake HTTP server: no free loopback port");
    return port_of(address);
}
