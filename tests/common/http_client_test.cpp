/*
 * Tests the http client against FakeHttpServer, a local server that replays scripted FakeReply
 * routes and records each request it receives. fetch reads a whole body, optionally capped.
 * read_lines hands each line to a handler that returns false to stop. send calls back with the
 * response head and reads either lines or a capped body, as the returned ReadPlan chooses. The
 * tests fix errors by kind (Status, TooLarge, Connection, Read, plus the separate Cancelled
 * exception), per-wait and whole-call time-outs, cancellation, exactly what goes on the wire, and
 * how check_endpoint classifies endpoint text.
 */
#include "app/common/http_client.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/fake_http_server.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <utility>

namespace {

// timeout is in seconds, as a double; every request defaults to 5 s.
http::Request make_request(const QString& url, const QByteArray& method = "GET", double timeout = 5.0) {
    http::Request request;
    request.method = method;
    request.url = url;
    request.timeout = timeout;
    return request;
}

// Runs call and returns the http::Error it throws. If nothing is thrown it adds a test failure and
// returns nullopt, so callers assert the result before using it. Other exception types pass
// through.
template <typename Call>
std::optional<http::Error> error_of(Call call) {
    try {
        call();
    } catch (const http::Error& error) {
        return error;
    }
    ADD_FAILURE() << "no http::Error was thrown";
    return std::nullopt;
}

// Collects every line of the response, never asking to stop early.
QList<QByteArray> collect_lines(const http::Request& request) {
    QList<QByteArray> lines;
    http::read_lines(request, [&](const QByteArray& line) {
        lines.append(line);
        return true;
    });
    return lines;
}

TEST(HttpClient, PostSendsMethodHeadersAndBodyAndReturnsTheReply) {
    FakeHttpServer server;
    server.route("POST", "/api/generate", FakeReply::json(R"({"response":"好"})"));

    // The query "x=1" is recorded apart from the path.
    http::Request request = make_request(server.url("/api/generate?x=1"), "POST");
    request.headers = {{"Content-Type", "application/json"}, {"x-api-key", "secret"}};
    request.body = QByteArray(R"({"prompt":"寫"})");
    const http::Response response = http::fetch(request);

    EXPECT_EQ(response.head.status, 200);
    EXPECT_EQ(response.head.reason, "OK");
    // Header lookup ignores letter case, here on the response and below on the recorded request.
    EXPECT_EQ(response.head.header("content-type"), "application/json");
    EXPECT_FALSE(response.head.is_event_stream());
    EXPECT_EQ(response.body, QByteArray(R"({"response":"好"})"));

    const QList<RecordedRequest> received = server.requests();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, "/api/generate");
    EXPECT_EQ(received[0].query, "x=1");
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
    EXPECT_EQ(received[0].header("X-Api-Key"), "secret");
    EXPECT_EQ(received[0].body, request.body);
}

TEST(HttpClient, GetWorksFromAWorkerThread) {
    FakeHttpServer server;
    server.route("GET", "/api/tags", FakeReply::json(R"({"models":[]})"));

    QByteArray body;
    // The call runs on a thread other than the main one, and the wait is bounded at 10 s.
    QThread* worker = QThread::create([&] { body = http::fetch(make_request(server.url("/api/tags"))).body; });
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    delete worker;
    EXPECT_EQ(body, QByteArray(R"({"models":[]})"));
    ASSERT_EQ(server.request_count(), 1);
    EXPECT_EQ(server.requests()[0].method, "GET");
}

TEST(HttpClient, ByteCapReadsExactlyTheCapAndRefusesOneMore) {
    struct Case {
        qint64 cap;
        qint64 size;
        bool fits;
    };
    // A body exactly at the cap fits, and one byte more is TooLarge. A cap of 0 allows only an
    // empty body. A cap of -1 reads a 3 000 000-byte body in full.
    const Case cases[] = {{2'000'000, 2'000'000, true}, {2'000'000, 2'000'001, false}, {0, 0, true},
                          {0, 1, false},                {-1, 3'000'000, true}};
    FakeHttpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap << ", size " << c.size);
        server.route("GET", "/body", FakeReply::sized(c.size, "application/octet-stream"));
        const http::Request request = make_request(server.url("/body"));
        if (c.fits) {
            EXPECT_EQ(http::fetch(request, c.cap).body.size(), c.size);
        } else {
            const auto error = error_of([&] { http::fetch(request, c.cap); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), http::Error::Kind::TooLarge);
        }
    }
}

TEST(HttpClient, ErrorStatusGivesCodeReasonAndAtMostTheErrorBodyLimit) {
    const QByteArray json = R"({"error":{"message":"invalid key"}})";
    const QByteArray html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    const QByteArray huge = QByteArray(200'000, 'e');
    // Two 200 000-byte parts with status 503. Only up to ERROR_BODY_LIMIT bytes are expected back.
    FakeReply streamed_error = FakeReply::stream("text/plain", {huge, huge});  // reading stops at the limit
    streamed_error.status = 503;
    struct Case {
        FakeReply reply;
        int status;
        QString reason;
        QByteArray body;
    };
    const Case cases[] = {
        {FakeReply::json(json, 401), 401, "Unauthorized", json},
        {FakeReply::html_error(502, html), 502, "Bad Gateway", html},
        {FakeReply::text(500, huge, "text/plain"), 500, "Internal Server Error", huge.left(http::ERROR_BODY_LIMIT)},
        {streamed_error, 503, "Service Unavailable", huge.left(http::ERROR_BODY_LIMIT)},
    };
    FakeHttpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.route("POST", "/v1/chat/completions", c.reply);
        // Records whether the head callback was called. For an error status it must not be: the
        // Status error is thrown before any ReadPlan is asked for.
        bool planned = false;
        http::Request request = make_request(server.url("/v1/chat/completions"), "POST");
        request.headers = {{"Content-Type", "application/json"}};
        const auto error = error_of([&] {
            http::send(request, [&](const http::ResponseHead&) {
                planned = true;
                return http::ReadPlan{};
            });
        });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), http::Error::Kind::Status);
        EXPECT_EQ(error->status(), c.status);
        EXPECT_EQ(error->reason(), c.reason);
        // The kept body is the reply's body cut to at most ERROR_BODY_LIMIT bytes.
        EXPECT_EQ(error->body(), c.body);
        EXPECT_FALSE(planned);
    }
}

TEST(HttpClient, LinesSplitAtLineFeedsWithCarriageReturnsRemovedAndTheLastLineDelivered) {
    FakeHttpServer server;
    // Pieces cut inside lines and between CR and LF.
    server.route("GET", "/lines",
                 FakeReply::stream("application/x-ndjson", {"{\"a\":", "1}\r", "\n\nb\r\n\r\nt", "ail"}, 10));
    // The pieces join to {"a":1} CR LF LF b CR LF CR LF tail. That gives {"a":1}, an empty line,
    // b, another empty line, then tail without a final LF.
    EXPECT_EQ(collect_lines(make_request(server.url("/lines"))),
              (QList<QByteArray>{"{\"a\":1}", "", "b", "", "tail"}));

    server.route("GET", "/lines", FakeReply::ndjson({"x", "y"}));
    EXPECT_EQ(collect_lines(make_request(server.url("/lines"))), (QList<QByteArray>{"x", "y"}));
}

TEST(HttpClient, SendLetsTheCallerChooseLinesOrCappedBodyFromTheHead) {
    FakeHttpServer server;
    // Posts to /chat, reading lines when the head says event stream and otherwise a body capped at
    // cap bytes. It returns the response together with the lines.
    const auto run = [&](qint64 cap) {
        QList<QByteArray> lines;
        const http::Response response =
            http::send(make_request(server.url("/chat"), "POST"), [&](const http::ResponseHead& head) {
                http::ReadPlan plan;
                if (head.is_event_stream()) {
                    plan.on_line = [&](const QByteArray& line) {
                        lines.append(line);
                        return line != "data: [DONE]";
                    };
                } else {
                    plan.max_bytes = cap;
                }
                return plan;
            });
        return std::make_pair(response, lines);
    };

    server.route("POST", "/chat", FakeReply::event_stream({R"({"x":1})"}));
    // An event stream ignores the cap: lines go to on_line and the body stays empty.
    auto [streamed, lines] = run(5);
    EXPECT_TRUE(streamed.head.is_event_stream());
    EXPECT_TRUE(streamed.body.isEmpty());
    // The handler returns false on "data: [DONE]", which ends the reading.
    EXPECT_EQ(lines, (QList<QByteArray>{R"(data: {"x":1})", "", "data: [DONE]"}));

    server.route("POST", "/chat", FakeReply::json(R"({"choices":[]})"));
    EXPECT_EQ(run(100).first.body, QByteArray(R"({"choices":[]})"));
    // The 14-byte JSON body is over the 5-byte cap.
    const auto error = error_of([&] { run(5); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), http::Error::Kind::TooLarge);
}

TEST(HttpClient, LineHandlerStopsTheReadingEarlyOrThrowsThrough) {
    FakeHttpServer server;
    server.route("GET", "/slow", FakeReply::ndjson({"1", "2", "3", "4", "5", "6"}, 300));

    QList<QByteArray> lines;
    QElapsedTimer clock;
    clock.start();
    http::read_lines(make_request(server.url("/slow")), [&](const QByteArray& line) {
        lines.append(line);
        // Returns false on the second line, which ends the reading.
        return lines.size() < 2;
    });
    EXPECT_EQ(lines, (QList<QByteArray>{"1", "2"}));
    EXPECT_LT(clock.elapsed(), 1500);  // the remaining lines (another 1.2 s) were not waited for

    clock.restart();
    // An exception from the handler leaves read_lines and also ends it without waiting for the
    // rest.
    EXPECT_THROW(http::read_lines(make_request(server.url("/slow")),
                                  [](const QByteArray&) -> bool { throw RuntimeError("Ollama 回應錯誤：x"); }),
                 RuntimeError);
    EXPECT_LT(clock.elapsed(), 1500);
}

TEST(HttpClient, TimeoutAppliesToEachWaitNotToTheWholeCall) {
    FakeHttpServer server;
    // Steady: 8 lines, one every 150 ms (1.2 s in all) with a time-out of 0.5 s.
    server.route("GET", "/steady", FakeReply::ndjson({"1", "2", "3", "4", "5", "6", "7", "8"}, 150));
    EXPECT_EQ(collect_lines(make_request(server.url("/steady"), "GET", 0.5)).size(), 8);

    // Stalled: one line, then silence for 5 s.
    FakeReply stalled = FakeReply::ndjson({"1"});
    // Appends a part due 5 s later, far beyond the 0.5 s wait allowed.
    stalled.parts.append({5000, "2\n"});
    server.route("GET", "/stalled", stalled);
    QList<QByteArray> lines;
    QElapsedTimer clock;
    clock.start();
    auto error = error_of([&] {
        http::read_lines(make_request(server.url("/stalled"), "GET", 0.5), [&](const QByteArray& line) {
            lines.append(line);
            return true;
        });
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), http::Error::Kind::Connection);
    EXPECT_EQ(lines, (QList<QByteArray>{"1"}));
    // The failure comes about one wait time-out after the first line, not after the full 5 s.
    EXPECT_GE(clock.elapsed(), 450);
    EXPECT_LT(clock.elapsed(), 2500);

    // No head at all within the time-out.
    FakeReply silent = FakeReply::json("{}");
    // The head itself is delayed 5 s against a 0.3 s time-out.
    silent.delay_ms = 5000;
    server.route("POST", "/silent", silent);
    clock.restart();
    error = error_of([&] { http::fetch(make_request(server.url("/silent"), "POST", 0.3)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), http::Error::Kind::Connection);
    EXPECT_LT(clock.elapsed(), 2500);
}

TEST(HttpClient, TheWholeCallLimitStopsATrickleThatEachWaitAllows) {
    FakeHttpServer server;
    // One line every 200 ms for 4 s: every wait is well inside its 0.5 s.
    QList<QByteArray> numbers;
    for (int i = 0; i < 20; ++i) numbers.append(QByteArray::number(i));
    server.route("GET", "/trickle", FakeReply::ndjson(numbers, 200));
    http::Request request = make_request(server.url("/trickle"), "GET", 0.5);
    // total_timeout bounds the whole call at 1 s. Each 200 ms gap still passes the 0.5 s per-wait
    // time-out.
    request.total_timeout = 1.0;
    qsizetype lines = 0;
    QElapsedTimer clock;
    clock.start();
    const auto error = error_of([&] {
        http::read_lines(request, [&](const QByteArray&) {
            ++lines;
            return true;
        });
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), http::Error::Kind::Connection);
    // The message names the whole-call limit in seconds.
    EXPECT_EQ(error->message(), QStringLiteral("連線逾時（1 秒內沒有收完回應）"));
    EXPECT_GE(clock.elapsed(), 950);
    EXPECT_LT(clock.elapsed(), 2500);
    // About five lines fit in one second; the bounds leave room for timing noise.
    EXPECT_GE(lines, 2);
    EXPECT_LT(lines, 20);

    // A whole body read, and a call that ends within its limit.
    clock.restart();
    // fetch applies the same whole-call limit while reading a whole body.
    EXPECT_EQ(error_of([&] { http::fetch(request); })->message(), QStringLiteral("連線逾時（1 秒內沒有收完回應）"));
    EXPECT_LT(clock.elapsed(), 2500);
    server.route("GET", "/quick", FakeReply::ndjson({"1", "2"}, 100));
    request.url = server.url("/quick");
    EXPECT_EQ(http::fetch(request).body, "1\n2\n");
}

TEST(HttpClient, ConnectionFailuresAndDroppedStreamsAreTold) {
    auto error = error_of([] {
        // A port with nothing accepting gives a Connection error with the refusal message.
        http::fetch(make_request(QStringLiteral("http://127.0.0.1:%1/x").arg(FakeHttpServer::closed_port())));
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), http::Error::Kind::Connection);
    EXPECT_EQ(error->message(), "連線被拒絕");

    // A file: URL fails as a Connection error.
    error = error_of([] { http::fetch(make_request("file:///etc/hostname")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), http::Error::Kind::Connection);

    FakeHttpServer server;
    FakeReply dropped = FakeReply::ndjson({"1", "2", "half"});
    dropped.parts.last().bytes.chop(1);  // "half" without its line feed
    // The server cuts the connection at the end instead of ending the reply cleanly.
    dropped.drop_at_end = true;
    server.route("GET", "/dropped", dropped);
    QList<QByteArray> lines;
    error = error_of([&] {
        http::read_lines(make_request(server.url("/dropped")), [&](const QByteArray& line) {
            lines.append(line);
            return true;
        });
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), http::Error::Kind::Read);
    EXPECT_FALSE(error->message().isEmpty());
    EXPECT_EQ(lines, (QList<QByteArray>{"1", "2"}));  // the cut line is not passed on as complete

    // fetch of the same cut reply fails with Read as well, rather than returning a partial body.
    error = error_of([&] { http::fetch(make_request(server.url("/dropped"))); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), http::Error::Kind::Read);
}

TEST(HttpClient, CancelStopsPromptlyEvenWhileTheServerIsSilent) {
    FakeHttpServer server;
    FakeReply stalled = FakeReply::ndjson({"1"});
    stalled.parts.append({5000, "2\n"});
    server.route("GET", "/stalled", stalled);
    FakeReply silent = FakeReply::json("{}");
    silent.delay_ms = 5000;
    server.route("GET", "/silent", silent);

    for (const char* path : {"/stalled", "/silent"}) {
        SCOPED_TRACE(path);
        QElapsedTimer clock;
        clock.start();
        std::atomic<qint64> cancelled_at{-1};
        http::Request request = make_request(server.url(QString::fromLatin1(path)), "GET", 30);
        // Answers false for the first 300 ms, then true. It records the moment of its first true
        // answer.
        request.cancel_check = [&] {
            if (clock.elapsed() < 300) return false;
            qint64 unset = -1;
            cancelled_at.compare_exchange_strong(unset, clock.elapsed());
            return true;
        };
        // A stall in the body and a stall before the head must both end in Cancelled, long before
        // the 30 s time-out.
        EXPECT_THROW(collect_lines(request), http::Cancelled);
        ASSERT_GE(cancelled_at, 0);
        // The call must end within 300 ms after cancelling starts, so the check is consulted even
        // while the server is silent.
        EXPECT_LT(clock.elapsed(), 300 + 300);
    }
}

TEST(HttpClient, CancelBeforeSendingSendsNothing) {
    FakeHttpServer server;
    server.route("POST", "/api/generate", FakeReply::json("{}"));
    http::Request request = make_request(server.url("/api/generate"), "POST");
    request.cancel_check = [] { return true; };
    // A check that is true from the start throws Cancelled before anything is sent.
    EXPECT_THROW(http::fetch(request), http::Cancelled);
    // Gives a late connection time to arrive before the server's count is read.
    QThread::msleep(100);
    EXPECT_EQ(server.request_count(), 0);
}

TEST(HttpClient, HeaderValuesWithLineBreaksAreRefusedBeforeSending) {
    FakeHttpServer server;
    server.route("POST", "/v1/chat/completions", FakeReply::json("{}"));
    // CR LF, a bare LF, and an embedded NUL. The explicit length of 12 keeps the \0 and the x
    // after it.
    for (const QByteArray& value : {QByteArray("Bearer abc\r\nX-Injected: 1"), QByteArray("Bearer abc\nX"),
                                    QByteArray("Bearer abc\0x", 12)}) {
        http::Request request = make_request(server.url("/v1/chat/completions"), "POST");
        request.headers.append({"Authorization", value});
        const auto error = error_of([&] { http::fetch(request); });
        ASSERT_TRUE(error.has_value());
        // Each value is refused with a Connection error, and none reaches the server.
        EXPECT_EQ(error->kind(), http::Error::Kind::Connection);
    }
    QThread::msleep(50);
    EXPECT_EQ(server.request_count(), 0);
}

TEST(HttpClient, CancelIsPolledBeforeEveryLine) {
    FakeHttpServer server;
    server.route("GET", "/lines", FakeReply::ndjson({"1", "2", "3"}));
    QList<QByteArray> lines;
    http::Request request = make_request(server.url("/lines"));
    // True once two lines have been handled, so the third is never passed to the handler.
    request.cancel_check = [&] { return lines.size() == 2; };
    EXPECT_THROW(http::read_lines(request,
                                  [&](const QByteArray& line) {
                                      lines.append(line);
                                      return true;
                                  }),
                 http::Cancelled);
    EXPECT_EQ(lines, (QList<QByteArray>{"1", "2"}));
}

TEST(HttpClient, RedirectsAreNotFollowed) {
    FakeHttpServer server;
    // A 302 pointing at another route on the same server.
    server.route("POST", "/moved", FakeReply::redirect(server.url("/elsewhere").toUtf8()));
    server.route("POST", "/elsewhere", FakeReply::json("{}"));
    http::Request request = make_request(server.url("/moved"), "POST");
    request.headers = {{"Authorization", "Bearer k"}};
    const auto error = error_of([&] { http::fetch(request); });
    ASSERT_TRUE(error);
    // The redirect comes back as a Status error with 302. The target is never requested, so the
    // Authorization header goes only to /moved.
    EXPECT_EQ(error->kind(), http::Error::Kind::Status);
    EXPECT_EQ(error->status(), 302);
    QThread::msleep(100);
    ASSERT_EQ(server.request_count(), 1);
    EXPECT_EQ(server.requests()[0].path, "/moved");
}

TEST(HttpClient, SendsOnlyTheGivenHeadersBesidesHostAndContentLength) {
    FakeHttpServer server;
    server.route("GET", "/h", FakeReply::json("{}"));
    server.route("POST", "/h", FakeReply::json("{}"));
    // Recorded headers are compared as lowercase "name: value" lines, in the order the fake server
    // lists them.
    const QByteArray host = "host: 127.0.0.1:" + QByteArray::number(server.port());
    // A body over 1 MB would make an HTTP library ask "Expect: 100-continue"; one without a
    // Content-Type would get a form type of the library's choosing.
    const QByteArray big(2'000'000, 'b');
    struct Case {
        const char* name;
        QByteArray method;
        http::Headers headers;
        QByteArray body;
        QList<QByteArray> received;
    };
    // Host is always added, and Content-Length only when there is a body. A body with no
    // Content-Type gets no type header, and the 2 000 000-byte body gets no Expect header.
    const Case cases[] = {
        {"bare GET", "GET", {}, {}, {host}},
        {"GET with Accept", "GET", {{"Accept", "text/plain"}}, {}, {"accept: text/plain", host}},
        {"JSON POST", "POST", {{"Content-Type", "application/json"}}, "{}",
         {"content-length: 2", "content-type: application/json", host}},
        {"large POST without headers", "POST", {}, big, {"content-length: 2000000", host}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = server.request_count();
        http::Request request = make_request(server.url("/h"), c.method);
        request.headers = c.headers;
        request.body = c.body;
        EXPECT_EQ(http::fetch(request).head.status, 200);
        ASSERT_EQ(server.request_count(), before + 1);
        EXPECT_EQ(server.requests().last().header_lines(), c.received);
    }
}

TEST(HttpClient, ARequestIsSentOnceWhenTheServerClosesBeforeReplying) {
    FakeHttpServer server;
    for (const QByteArray& method : {QByteArray("POST"), QByteArray("GET")}) {
        SCOPED_TRACE(method.toStdString());
        // The server closes the connection without replying.
        server.route(method, "/gone", FakeReply::closed());
        const qsizetype before = server.request_count();
        http::Request request = make_request(server.url("/gone"), method);
        request.body = R"({"prompt":"p"})";
        const auto error = error_of([&] { http::fetch(request); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), http::Error::Kind::Connection);
        EXPECT_EQ(error->message(), "伺服器在回應前關閉了連線");
        QThread::msleep(150);  // a second sending would follow at once
        // Exactly one request was received for POST and for GET alike, so the failed request was
        // not sent again.
        EXPECT_EQ(server.request_count(), before + 1);
    }
}

TEST(HttpClient, AProxyNamedInTheEnvironmentIsNotUsed) {
    FakeHttpServer server;
    FakeHttpServer proxy;
    server.route("GET", "/direct", FakeReply::json(R"({"ok":1})"));
    proxy.route("GET", "/direct", FakeReply::json(R"({"ok":"proxy"})"));
    const QByteArray proxy_url = proxy.url("").toUtf8();
    // Points the common proxy variables at a second fake server and saves their old values,
    // including whether each was set at all, to restore them after the call.
    const char* const names[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
    QList<std::pair<QByteArray, std::optional<QByteArray>>> saved;
    for (const char* name : names) {
        saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        qputenv(name, proxy_url);
    }
    QByteArray body;
    // Wrapped so that a throw cannot skip restoring the variables below.
    EXPECT_NO_THROW(body = http::fetch(make_request(server.url("/direct"))).body);
    for (const auto& [name, value] : saved) {
        if (value) qputenv(name.constData(), *value);
        else qunsetenv(name.constData());
    }
    EXPECT_EQ(body, QByteArray(R"({"ok":1})"));
    // The proxy server received nothing.
    EXPECT_EQ(proxy.request_count(), 0);
}

TEST(HttpClient, TheUrlGoesOutAsWrittenOrNotAtAll) {
    FakeHttpServer server;
    server.route("GET", QStringLiteral("/模型"), FakeReply::json("{}"));
    // Characters outside ASCII travel percent-encoded; the server decodes the path.
    EXPECT_EQ(http::fetch(make_request(server.url(QStringLiteral("/模型?q=文")))).head.status, 200);
    ASSERT_EQ(server.request_count(), 1);
    EXPECT_EQ(server.requests()[0].path, QStringLiteral("/模型"));
    EXPECT_EQ(server.requests()[0].query, "q=%E6%96%87");

    // A user name would become an Authorization header of the HTTP library's own.
    const QString authority = QStringLiteral("127.0.0.1:%1").arg(server.port());
    // User info, an empty user part, a space in the path, a non-http scheme and a missing host are
    // all refused with the same message before anything is sent.
    for (const QString& url : {"http://user:pw@" + authority + "/x", "http://@" + authority + "/x",
                               "http://" + authority + "/a b", "ftp://" + authority + "/x", QStringLiteral("http:///x")}) {
        SCOPED_TRACE(url.toStdString());
        const auto error = error_of([&] { http::fetch(make_request(url)); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), http::Error::Kind::Connection);
        EXPECT_EQ(error->message(), "網址格式不正確");
    }
    QThread::msleep(50);
    // Still only the first request: none of the refused URLs reached the server.
    EXPECT_EQ(server.request_count(), 1);
}

TEST(HttpClient, EndpointRuleClassifies) {
    using http::EndpointCheck;
    struct Case {
        QString endpoint;
        EndpointCheck expected;
    };
    const QString long_tail = QString(2048 - QString("https://a.io/").size(), QChar('p'));
    const Case cases[] = {
        {"https://api.openai.com/v1/chat/completions", EndpointCheck::Accepted},
        {"  HTTPS://API.example.com/v1  ", EndpointCheck::Accepted},
        {"http://localhost:11434/api/generate", EndpointCheck::Accepted},
        {"http://127.0.0.1:11434/api/generate", EndpointCheck::Accepted},
        {"http://[::1]:11434/api/generate", EndpointCheck::Accepted},
        {"http://LOCALHOST/x", EndpointCheck::Accepted},
        {"https://a.io/" + long_tail, EndpointCheck::Accepted},
        {"https://a.io/" + long_tail + "p", EndpointCheck::Invalid},
        // Characters outside the BMP count once each.
        {"https://a.io/" + QString(long_tail.size(), QChar('p')).replace("p", "\U0001D11E"), EndpointCheck::Accepted},
        {"", EndpointCheck::Invalid},
        {"\u3000 \n", EndpointCheck::Invalid},
        {"https://user@api.example.com/v1", EndpointCheck::HasCredentials},
        {"https://user:pw@api.example.com/v1", EndpointCheck::HasCredentials},
        {"https://api.example.com/v1#frag", EndpointCheck::HasCredentials},
        {"http://user@localhost/v1", EndpointCheck::HasCredentials},
        {"http://192.168.1.5:11434/api/generate", EndpointCheck::NotAllowed},
        {"http://api.example.com/v1", EndpointCheck::NotAllowed},
        {"ftp://api.example.com/v1", EndpointCheck::NotAllowed},
        {"https:///v1", EndpointCheck::NotAllowed},
        {"api.example.com/v1", EndpointCheck::NotAllowed},
        {"localhost:11434/api", EndpointCheck::NotAllowed},
        // The text is judged as written, not as a URL library would rewrite it: only the letter case
        // of the scheme and the host is ignored.
        {"HTTP://LocalHost:11434/api/generate", EndpointCheck::Accepted},
        {"http://[::1]/", EndpointCheck::Accepted},
        {"https://例子.測試/v1", EndpointCheck::Accepted},
        // Other spellings of the loopback address are other hosts as written.
        {"http://127.1:11434/", EndpointCheck::NotAllowed},
        {"http://0x7f000001/", EndpointCheck::NotAllowed},
        {"http://2130706433/", EndpointCheck::NotAllowed},
        {"http://0177.0.0.1/", EndpointCheck::NotAllowed},
        {"http://127.000.000.001/", EndpointCheck::NotAllowed},
        {"http://[0:0:0:0:0:0:0:1]/", EndpointCheck::NotAllowed},
        {"http://[::ffff:127.0.0.1]/", EndpointCheck::NotAllowed},
        {"http://localhost./", EndpointCheck::NotAllowed},
        {"http://%6Cocalhost/", EndpointCheck::NotAllowed},
        {"http://ｌｏｃａｌｈｏｓｔ/", EndpointCheck::NotAllowed},
        {"http://localhost.example.com/", EndpointCheck::NotAllowed},
        {"http://127.0.0.1.example.com/", EndpointCheck::NotAllowed},
        // Not a URL at all.
        {"http://local host/", EndpointCheck::Invalid},
        {"https://a.io/v1\tx", EndpointCheck::Invalid},
        {"http://[::1/", EndpointCheck::Invalid},
        {"http://[::1]x/", EndpointCheck::Invalid},
        {"http://localhost:99999/", EndpointCheck::Invalid},
        {"http://localhost:11434x/", EndpointCheck::Invalid},
        // An "@" before the host or any "#", even with nothing around it.
        {"http://@localhost/", EndpointCheck::HasCredentials},
        {"http://evil.example@127.0.0.1/", EndpointCheck::HasCredentials},
        {"https://api.example.com/v1#", EndpointCheck::HasCredentials},
        {"http://127.0.0.1#@evil.example/", EndpointCheck::HasCredentials},
    };
    for (const Case& c : cases) {
        // Prints only the first 60 characters, since some endpoints are over 2000 long.
        EXPECT_EQ(http::check_endpoint(c.endpoint), c.expected) << c.endpoint.left(60).toStdString();
    }
}

}  // namespace
