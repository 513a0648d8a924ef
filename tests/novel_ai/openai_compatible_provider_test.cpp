/*
 * Drives OpenAICompatibleProvider against a FakeHttpServer that answers on one scripted route, and
 * turns each generate() call into an Outcome so a test compares one value. The fixture builds a
 * fresh provider per call. Passing any cancel_check, even never_cancel(), makes the provider ask
 * for an event stream; an empty one asks for plain JSON, which is why table rows carry a streamed
 * flag. Routes are replaced between calls on the same server, so request counts add up across a
 * test. The tests pin the request bytes and headers, reply shapes, error wording, byte and
 * character caps, timeouts, dropped connections and cancellation.
 */
#include "app/novel_ai/openai_compatible_provider.h"
#include "tests/novel_ai/provider_test_util.h"
#include "tests/support/fake_http_server.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The provider is given the full URL including this path, and the server answers only here.
const QString PATH = QStringLiteral("/v1/chat/completions");
// Exact messages the provider raises for an empty answer and for one over the character cap; rows
// compare them whole.
const QString NO_ANSWER = QStringLiteral("API 沒有產生文字回答。");
const QString TOO_LONG = QStringLiteral("API 回答超過安全長度限制。");

// Splices raw JSON into the content slot, so rows can put a string, a list of parts or a number
// there; plain_reply("42") gives content 42, which is not text.
QByteArray plain_reply(const QByteArray& content_json) {
    return R"({"id": "x", "choices": [{"index": 0, "message": {"role": "assistant", "content": )" + content_json +
           "}}]}";
}

// One streamed chunk in the delta shape, again with raw JSON content; event_stream takes these
// bare, while stream() needs the data: lines written out.
QByteArray delta(const QByteArray& content_json) {
    return R"({"choices": [{"delta": {"content": )" + content_json + "}}]}";
}

class ChatProviderTest : public ::testing::Test {
protected:
    FakeHttpServer server;

    // The default key is padded with spaces and a newline, so every test also checks that the key
    // is trimmed to sk-test.
    OpenAICompatibleProvider provider(const QString& key = QStringLiteral("  sk-test \n")) {
        return OpenAICompatibleProvider(server.url(PATH), QStringLiteral("gpt-test"), key);
    }

    // The 300 shows up as max_tokens in the request body; an empty cancel_check means a plain,
    // non-streamed request.
    Outcome run(const std::function<bool()>& cancel_check = {}, double timeout = 5.0) {
        OpenAICompatibleProvider p = provider();
        return outcome_of([&] { return p.generate(QStringLiteral("寫一段"), 8192, 300, timeout, cancel_check); });
    }

    void run_table(const QList<ReplyCase>& cases) {
        run_reply_table(server, PATH, cases, [this](const auto& cancel_check) { return run(cancel_check); });
    }

    // value(0) yields an empty RecordedRequest when nothing arrived, so the later checks fail
    // instead of crashing.
    RecordedRequest only_request() {
        EXPECT_EQ(server.request_count(), 1);
        return server.requests().value(0);
    }
};

TEST_F(ChatProviderTest, PlainRequestBytesAndHeaders) {
    // The content starts with two ideographic spaces and ends with a newline; the answer comes
    // back trimmed, so U+3000 counts as white space.
    server.route("POST", PATH, FakeReply::json(plain_reply(R"("\u3000\u3000開頭。\n")")));
    OpenAICompatibleProvider p = provider();
    EXPECT_EQ(p.api_key, "sk-test");

    // A quote, a newline and an emoji in the prompt check the escaping: the body below shows the
    // quote and newline escaped and the emoji as raw UTF-8.
    EXPECT_EQ(outcome_of([&] { return p.generate(QStringLiteral("寫一段 \"甲\"\n😀"), 8192, 300, 5.0); }),
              Outcome::answer("開頭。"));

    const RecordedRequest request = only_request();
    EXPECT_EQ(request.path, PATH);
    // Exact bytes pin the key order, the ": " spacing, the fixed temperature and stream false.
    EXPECT_EQ(bytes(request.body), "{\"model\": \"gpt-test\", \"messages\": [{\"role\": \"user\", \"content\": "
                                   "\"寫一段 \\\"甲\\\"\\n😀\"}], \"temperature\": 0.75, \"max_tokens\": 300, \"stream\": false}");
    expect_headers(request, {{"Content-Type", "application/json"},
                             {"Accept", "application/json"},
                             {"User-Agent", "SolvaneNovel/0.1"},
                             {"Authorization", "Bearer sk-test"}});
    // The key travels only in the Authorization header, never as a query parameter.
    EXPECT_TRUE(request.query.isEmpty());
}

TEST_F(ChatProviderTest, NoKeyNoAuthorizationHeader) {
    server.route("POST", PATH, FakeReply::json(plain_reply(R"("好")")));
    // An empty key and one of only spaces and U+3000 both count as no key.
    for (const QString& key : {QString(), QStringLiteral(" \u3000 ")}) {
        OpenAICompatibleProvider p = provider(key);
        EXPECT_EQ(outcome_of([&] { return p.generate("p", 1, 5, 5.0); }), Outcome::answer("好"));
    }
    for (const RecordedRequest& request : server.requests()) EXPECT_FALSE(request.has_header("Authorization"));
}

TEST_F(ChatProviderTest, EventStreamSkipsCommentsAndOtherFieldsAndEndsAtDone) {
    // The media type is matched regardless of case and parameters. Comment lines and
    // event/id/retry fields are skipped, CRLF endings and data: without a space are accepted, only
    // string text parts of a content list are kept, and chunks with empty or missing choices, null
    // content or a non-object body are ignored. Reading stops at [DONE], so 丁 is never added.
    server.route("POST", PATH,
                 FakeReply::stream("Text/Event-Stream; charset=utf-8",
                                   {": keep-alive\n\n", "event: message\nid: 1\nretry: 100\n",
                                    "data: " + delta(R"("\u3000甲")") + "\r\n\r\n",
                                    "data:" + delta(R"([{"type": "text", "text": "乙"}, {"text": 5}, "x", {"text": "丙"}])") + "\n",
                                    "data: {\"choices\": []}\n", "data: {\"id\": 1}\n",
                                    "data: " + delta("null") + "\n", "data: [1]\n",
                                    "data: [DONE]\n\n", "data: " + delta(R"("丁")") + "\n\n"}));

    // 甲 loses its leading U+3000 to trimming; 乙 and 丙 come from the list of parts.
    EXPECT_EQ(run(never_cancel()), Outcome::answer("甲乙丙"));

    const RecordedRequest request = only_request();
    // Asking for a stream sets stream true and switches Accept to text/event-stream.
    EXPECT_TRUE(request.body.endsWith(R"("max_tokens": 300, "stream": true})"));
    EXPECT_EQ(bytes(request.header("Accept")), "text/event-stream");
}

TEST_F(ChatProviderTest, StreamWantedButPlainReplyIsReadAsPlain) {
    // The reply's own type decides how it is read, not what was asked for; list content is joined
    // in order.
    server.route("POST", PATH, FakeReply::json(plain_reply(R"([{"text": "甲"}, {"text": "乙"}])")));
    EXPECT_EQ(run(never_cancel()), Outcome::answer("甲乙"));
}

TEST_F(ChatProviderTest, PlainReplyShapes) {
    // Error fields win over choices: error.message first, then error.code, then a fixed fallback
    // for an object with neither, and a string error as it is; an empty error object is ignored
    // and the choices are read.
    run_table({
        {"byte-order mark allowed", FakeReply::json("\xEF\xBB\xBF" + plain_reply(R"("好")")), Outcome::answer("好")},
        {"white space only", FakeReply::json(plain_reply(R"(" \u3000\n")")), Outcome::runtime(NO_ANSWER)},
        {"no choices", FakeReply::json(R"({"id": "x"})"), Outcome::runtime(NO_ANSWER)},
        {"empty choices", FakeReply::json(R"({"choices": []})"), Outcome::runtime(NO_ANSWER)},
        {"choices not a list", FakeReply::json(R"({"choices": {"message": {"content": "好"}}})"), Outcome::runtime(NO_ANSWER)},
        {"content of another type", FakeReply::json(plain_reply("42")), Outcome::runtime(NO_ANSWER)},
        {"reply not an object", FakeReply::json(R"(["好"])"), Outcome::runtime(NO_ANSWER)},
        {"error message", FakeReply::json(R"({"error": {"message": "額度不足", "code": "quota"}})"), Outcome::runtime("額度不足")},
        {"error code only", FakeReply::json(R"({"error": {"code": "rate_limited"}})"), Outcome::runtime("rate_limited")},
        {"error object without text", FakeReply::json(R"({"error": {"type": "x"}})"), Outcome::runtime("未知錯誤")},
        {"error text", FakeReply::json(R"({"error": "伺服器忙碌"})"), Outcome::runtime("伺服器忙碌")},
        {"empty error ignored", FakeReply::json(R"({"error": {}, "choices": [{"message": {"content": "好"}}]})"),
         Outcome::answer("好")},
    });
}

TEST_F(ChatProviderTest, StreamedErrorsAndEmptyStreams) {
    // An error event fails the call even after pieces were gathered; a stream of only [DONE] or
    // white space has no answer, and one that ends without [DONE] keeps what arrived.
    run_table({
        {"error event after pieces", FakeReply::event_stream({delta(R"("甲")"), R"({"error": {"message": "模型過載"}})"}),
         Outcome::runtime("模型過載"), true},
        {"error text event", FakeReply::event_stream({R"({"error": "壞掉了"})"}), Outcome::runtime("壞掉了"), true},
        {"only white space", FakeReply::event_stream({delta(R"(" ")"), delta(R"("\u3000\n")")}), Outcome::runtime(NO_ANSWER),
         true},
        {"only [DONE]", FakeReply::event_stream({}), Outcome::runtime(NO_ANSWER), true},
        {"end without [DONE]", FakeReply::event_stream({delta(R"("甲")")}, false), Outcome::answer("甲"), true},
    });
}

TEST_F(ChatProviderTest, ErrorStatuses) {
    // Failures read "API 呼叫失敗（HTTP n）：" plus a detail found like a plain reply's error, a numeric
    // code included; an empty error falls back to a top-level message, a body that is not a JSON
    // object to the HTTP reason phrase, and a redirect is reported, not followed.
    const QList<ReplyCase> cases = {
        {"401 with message",
         FakeReply::json(R"({"error": {"message": "Incorrect API key", "code": "invalid_api_key"}})", 401),
         Outcome::runtime("API 呼叫失敗（HTTP 401）：Incorrect API key")},
        {"502 html page", FakeReply::html_error(502, "<html><body>Bad gateway</body></html>"),
         Outcome::runtime("API 呼叫失敗（HTTP 502）：Bad Gateway")},
        {"429 code only", FakeReply::json(R"({"error": {"code": 1234}})", 429),
         Outcome::runtime("API 呼叫失敗（HTTP 429）：1234")},
        {"400 error text", FakeReply::json(R"({"error": "模型不存在"})", 400),
         Outcome::runtime("API 呼叫失敗（HTTP 400）：模型不存在")},
        {"400 empty error: whole body", FakeReply::json(R"({"error": "", "message": "頂層訊息"})", 400),
         Outcome::runtime("API 呼叫失敗（HTTP 400）：頂層訊息")},
        {"403 object without text", FakeReply::json(R"({"detail": "x"})", 403),
         Outcome::runtime("API 呼叫失敗（HTTP 403）：未知錯誤")},
        {"500 body a list", FakeReply::json("[1, 2]", 500), Outcome::runtime("API 呼叫失敗（HTTP 500）：Internal Server Error")},
        {"404 byte-order mark", FakeReply::json("\xEF\xBB\xBF{\"error\": {\"message\": \"無此路徑\"}}", 404),
         Outcome::runtime("API 呼叫失敗（HTTP 404）：無此路徑")},
        {"302 is not followed", FakeReply::redirect("http://127.0.0.1:1/elsewhere"),
         Outcome::runtime("API 呼叫失敗（HTTP 302）：Found")},
    };
    run_table(cases);
    // The same when a stream was asked for.
    QList<ReplyCase> streamed = cases;
    // Only the streamed flag changes; error statuses end the same way whether or not a stream was
    // asked for.
    for (ReplyCase& c : streamed) c.streamed = true;
    run_table(streamed);
}

TEST_F(ChatProviderTest, ErrorDetailComesFromTheFirst64000Bytes) {
    // The message lies beyond the part that is read: the JSON is cut and the reason phrase shows.
    const QByteArray body = R"({"pad": ")" + QByteArray(70'000, 'x') + R"(", "error": {"message": "遠處"}})";
    server.route("POST", PATH, FakeReply::json(body, 400));
    EXPECT_EQ(run(), Outcome::runtime("API 呼叫失敗（HTTP 400）：Bad Request"));
}

TEST_F(ChatProviderTest, PlainReplySizeLimit) {
    // Trailing spaces pad the body to exactly 2,000,000 bytes, which is allowed; one byte more
    // fails with the size message although the JSON is valid.
    const QByteArray reply = plain_reply(R"("好")");
    server.route("POST", PATH, FakeReply::json(reply + QByteArray(2'000'000 - reply.size(), ' ')));
    EXPECT_EQ(run(), Outcome::answer("好"));

    server.route("POST", PATH, FakeReply::json(reply + QByteArray(2'000'001 - reply.size(), ' ')));
    EXPECT_EQ(run(), Outcome::runtime("API 回應超過安全大小限制。"));
    // The cap also holds when a stream was asked for and a plain reply came.
    EXPECT_EQ(run(never_cancel()), Outcome::runtime("API 回應超過安全大小限制。"));
}

TEST_F(ChatProviderTest, AnswerLengthCountsCharacters) {
    // 500,000 ideographs are 1.5 MB: under the byte limit, at the character limit.
    const QByteArray ideographs = QString(500'000, QChar(0x5B57)).toUtf8();
    // Each U+5B57 is three UTF-8 bytes and one character, so 500,000 of them make 1,500,000 bytes;
    // the cap counts characters, and 500,001 fails with TOO_LONG.
    server.route("POST", PATH, FakeReply::json(plain_reply("\"" + ideographs + "\"")));
    EXPECT_EQ(answer_size(run()), "answer of 500000 characters");

    server.route("POST", PATH, FakeReply::json(plain_reply("\"" + ideographs + "字\"")));
    EXPECT_EQ(run(), Outcome::runtime(TOO_LONG));
}

TEST_F(ChatProviderTest, StreamFailsAsSoonAsTheTotalPasses500000Characters) {
    // Characters outside the BMP count once each; the stream itself has no byte limit.
    QString emoji;
    // Each 😀 is one code point but two UTF-16 units and four UTF-8 bytes, so five pieces hold
    // 500,000 characters, 1,000,000 QString units and over 2,000,000 bytes with their JSON, more
    // than the plain-reply byte cap.
    for (int i = 0; i < 100'000; ++i) emoji += QStringLiteral("😀");
    const QByteArray piece = delta("\"" + emoji.toUtf8() + "\"");
    const QList<QByteArray> five = {piece, piece, piece, piece, piece};

    server.route("POST", PATH, FakeReply::event_stream(five));
    // Exactly 500,000 code points is still an answer.
    EXPECT_EQ(answer_size(run(never_cancel())), "answer of 500000 characters");

    // One more character, then a last piece that must never be needed: the server holds it back.
    FakeReply over = FakeReply::event_stream(five + QList<QByteArray>{delta(R"("字")")}, false);
    // This piece, held back 5000 by the server, is the only thing that could delay the end; the
    // provider must fail on 字 without waiting for it.
    over.parts.append({5000, "data: " + delta(R"("尾")") + "\n\n"});
    server.route("POST", PATH, over);
    QElapsedTimer clock;
    clock.start();
    // A 30 s timeout leaves the early failure as the only way to finish in under 4 s.
    EXPECT_EQ(run(never_cancel(), 30.0), Outcome::runtime(TOO_LONG));
    EXPECT_LT(clock.elapsed(), 4000);
}

TEST_F(ChatProviderTest, TimeoutsAndBrokenConnections) {
    QList<QByteArray> pieces;
    for (int i = 0; i < 6; ++i) pieces << delta("\"" + QByteArray::number(i) + "\"");
    // Six pieces 150 apart take longer than 0.4 s in all, yet the answer arrives, so the timeout
    // bounds each wait for data rather than the whole reply.
    server.route("POST", PATH, FakeReply::event_stream(pieces, true, 150));
    EXPECT_EQ(run(never_cancel(), 0.4), Outcome::answer("012345"));

    // A single 1500 pause exceeds the 0.3 s timeout; it is reported with the connection-failure
    // prefix, not as a partial answer.
    server.route("POST", PATH, FakeReply::event_stream({delta(R"("甲")")}, true, 1500));
    EXPECT_TRUE(matches(run(never_cancel(), 0.3), Outcome::runtime_prefix("無法連線到 API：")));

    // The connection breaks in the middle of the second event.
    FakeReply dropped = FakeReply::stream("text/event-stream", {"data: " + delta(R"("甲")") + "\n\n", "data: {\"cho"});
    dropped.drop_at_end = true;
    server.route("POST", PATH, dropped);
    EXPECT_TRUE(matches(run(never_cancel()), Outcome::runtime_prefix("API 回應無法讀取：")));

    // A port with nothing listening and no key; the refused connection gets the same prefix as the
    // timeout.
    OpenAICompatibleProvider closed(QStringLiteral("http://127.0.0.1:%1/v1").arg(FakeHttpServer::closed_port()), "m");
    EXPECT_TRUE(matches(outcome_of([&] { return closed.generate("p", 1, 1, 2.0); }),
                        Outcome::runtime_prefix("無法連線到 API：")));
}

TEST_F(ChatProviderTest, UnreadableReplies) {
    const Outcome unreadable = Outcome::runtime_prefix("API 回應無法讀取：");
    // Reading is strict: invalid UTF-8 fails even inside content or a comment line, and a bad data
    // line fails even after a good piece.
    run_table({
        {"plain not JSON", FakeReply::json("<html>"), unreadable},
        {"plain not UTF-8", FakeReply::json(plain_reply("\"\xff\"")), unreadable},
        {"data line not JSON", FakeReply::event_stream({delta(R"("甲")"), "{oops"}), unreadable, true},
        {"line not UTF-8", FakeReply::stream("text/event-stream", {": \xff\xfe\n"}), unreadable, true},
    });
}

TEST_F(ChatProviderTest, Cancellation) {
    server.route("POST", PATH, FakeReply::json(plain_reply(R"("好")")));
    // A check that is already true ends the call before any request is sent.
    EXPECT_EQ(run([] { return true; }), Outcome::cancelled());
    EXPECT_EQ(server.request_count(), 0);

    QList<QByteArray> pieces;
    for (int i = 0; i < 50; ++i) pieces << delta(R"("字")");
    server.route("POST", PATH, FakeReply::event_stream(pieces, true, 100));
    QElapsedTimer clock;
    clock.start();
    // The 50 pieces 100 apart would take about five seconds; cancel_after starts its clock on the
    // first check, and ending under 1.5 s shows the check also runs while waiting for data.
    EXPECT_EQ(run(cancel_after(300)), Outcome::cancelled());
    EXPECT_LT(clock.elapsed(), 1500);
}

TEST_F(ChatProviderTest, CancelRequestedWhileTheServerAnswersWinsOverTheAnswer) {
    std::atomic<bool> cancelled{false};
    // The handler runs while the request is being answered and sets the flag the cancel_check
    // reads, so the two share an atomic.
    server.route("POST", PATH, [&cancelled](const RecordedRequest&) {
        cancelled = true;
        return FakeReply::json(plain_reply(R"("好")"));
    });
    // The reply is complete and valid, yet the cancel seen after it wins; the single recorded
    // request shows it was sent.
    EXPECT_EQ(run([&cancelled] { return cancelled.load(); }), Outcome::cancelled());
    EXPECT_EQ(server.request_count(), 1);
}

}  // namespace
