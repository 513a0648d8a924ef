#pragma once
// What a provider call ended with, so that tests compare one value: the answer, or the kind of
// error and its exact message (a cancellation must not pass for a plain runtime error).
#include "app/common/errors.h"
#include "app/common/text.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/fake_http_server.h"

#include <QElapsedTimer>
#include <QString>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

struct Outcome {
    QString kind;  // "answer", "cancelled", "runtime", "value", "other"
    QString text;
    bool prefix = false;  // expected outcomes only: `text` begins a message that names a cause

    static Outcome runtime_prefix(const QString& text) { return {"runtime", text, true}; }

    static Outcome answer(const QString& text) { return {"answer", text}; }
    static Outcome runtime(const QString& text) { return {"runtime", text}; }
    static Outcome value(const QString& text) { return {"value", text}; }
    static Outcome cancelled() { return {"cancelled", QStringLiteral("AI 回答已停止")}; }

    bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << o.kind.toStdString() << ": " << o.text.toStdString();
}

inline Outcome outcome_of(const std::function<QString()>& call) {
    try {
        return Outcome::answer(call());
    } catch (const GenerationCancelledError& e) {
        return {"cancelled", e.message()};
    } catch (const RuntimeError& e) {
        return Outcome::runtime(e.message());
    } catch (const ValueError& e) {
        return Outcome::value(e.message());
    } catch (const std::exception& e) {
        return {"other", QString::fromUtf8(e.what())};
    }
}

// A cancel_check that turns true `after_ms` after its first call.
inline std::function<bool()> cancel_after(int after_ms) {
    auto clock = std::make_shared<QElapsedTimer>();
    return [clock, after_ms] {
        if (!clock->isValid()) clock->start();
        return clock->elapsed() >= after_ms;
    };
}

inline std::function<bool()> never_cancel() {
    return [] { return false; };
}

inline std::string bytes(const QByteArray& b) { return b.toStdString(); }

// Each named header was received with exactly that value.
inline void expect_headers(const RecordedRequest& request, const FakeHeaders& expected) {
    for (const auto& [name, value] : expected) EXPECT_EQ(bytes(request.header(name)), bytes(value)) << name.toStdString();
}

// "answer of N characters" (code points), or the outcome when the call failed.
inline std::string answer_size(const Outcome& o) {
    if (o.kind != "answer") return o.kind.toStdString() + ": " + o.text.toStdString();
    return "answer of " + std::to_string(text::length(o.text)) + " characters";
}

// Equal, or for a prefix: a failure of that kind whose message begins with it and goes on.
inline ::testing::AssertionResult matches(const Outcome& actual, const Outcome& expected) {
    const bool ok = expected.prefix ? actual.kind == expected.kind && actual.text.startsWith(expected.text) &&
                                          actual.text.size() > expected.text.size()
                                    : actual == expected;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual << "; expected " << expected
                                         << (expected.prefix ? " …" : "");
}

// One row of a table of scripted replies.
struct ReplyCase {
    const char* name;
    FakeReply reply;
    Outcome expected;
    bool streamed = false;  // call with a cancel_check, which asks for a streamed reply
};

// Plays each reply on `path` and checks what `call` (given the row's cancel_check) ends with.
inline void run_reply_table(FakeHttpServer& server, const QString& path, const QList<ReplyCase>& cases,
                            const std::function<Outcome(const std::function<bool()>&)>& call) {
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("POST", path, c.reply);
        EXPECT_TRUE(matches(call(c.streamed ? never_cancel() : std::function<bool()>{}), c.expected));
    }
}
