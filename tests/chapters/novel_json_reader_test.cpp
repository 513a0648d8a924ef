// The one-pass novel reader against the general path (parse_json + NovelDocument::from_dict): when
// it reads a file it must read exactly what the general path reads, and it must leave every file
// the general path refuses to that path.
#include "app/chapters/novel_json_reader.h"

#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The general path's novel, or nullopt when it refuses the bytes.
std::optional<NovelDocument> general(const QByteArray& bytes) {
    // Any `std::exception` counts as a refusal, so parse errors and `from_dict` errors are treated
    // alike.
    try {
        return NovelDocument::from_dict(parse_json(bytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The same novel; an id or time that the file lacks is made anew on each side, so those are
// compared only when the file holds them.
void expect_same(const NovelDocument& fast, const NovelDocument& slow, const QByteArray& bytes) {
    EXPECT_EQ(fast.novel_title, slow.novel_title);
    ASSERT_EQ(fast.chapters.size(), slow.chapters.size());
    for (qsizetype i = 0; i < fast.chapters.size(); ++i) {
        SCOPED_TRACE(i);
        const Chapter& a = fast.chapters[i];
        const Chapter& b = slow.chapters[i];
        EXPECT_EQ(a.title, b.title);
        EXPECT_EQ(a.content, b.content);
        EXPECT_EQ(a.summary, b.summary);
        EXPECT_EQ(a.notes, b.notes);
        // When a file lacks an id or time, each side makes its own fresh value, and the two would
        // differ. A value is compared only when the general path's reading occurs in the bytes,
        // showing it came from the file.
        for (const auto& [made, read] : {std::pair{a.chapter_id, b.chapter_id}, std::pair{a.created_at, b.created_at},
                                         std::pair{a.updated_at, b.updated_at}}) {
            if (bytes.contains(read.toUtf8())) {
                EXPECT_EQ(made, read);
            }
        }
    }
}

QByteArray stored(const NovelDocument& document, const JsonTextOptions& options) {
    // The trailing newline matches what the store writes after the JSON.
    return dump_json_bytes(document.to_dict(), options) + "\n";
}

NovelDocument tricky_novel() {
    NovelDocument document(QStringLiteral("  霧港紀事  "));
    const QString texts[] = {
        QStringLiteral("引號\"與反斜線\\與斜線/"),
        QStringLiteral("控制字元\b\f\n\r\t\u0001\u001F與DEL\u007F"),
        QString::fromUcs4(U"四位元組\U0001F600\U00020000與\u2028\u00E9"),
        QString(),
        QString(QChar(u'\0')) + QStringLiteral("空字元之後"),
    };
    int n = 0;
    for (const QString& text : texts) {
        ++n;
        // Each title is " 第n章 " plus the first three characters of the text, so controls and
        // surrogates land in titles too. The id is n padded with zeros to 32 digits: for n = 1
        // that is 31 zeros followed by 1.
        document.chapters.append(Chapter(QStringLiteral(" 第%1章 ").arg(n) + text.left(3), text, text, text,
                                         QStringLiteral("%1").arg(n, 32, 10, QChar(u'0')),
                                         QStringLiteral("2026-01-02T03:04:05+00:00"),
                                         QStringLiteral("2026-01-02T03:04:06+00:00")));
    }
    return document;
}

}  // namespace

TEST(NovelJsonReader, ReadsWhatTheGeneralPathReads) {
    // This shared tail gives chapters fixed ids and times, so `expect_same` compares those fields
    // as well.
    const QByteArray ids = R"("chapter_id": "00000000000000000000000000000001", "created_at": "c", "updated_at": "u")";
    // The same novel is written in the store's own style, ASCII-only with surrogate-pair escapes,
    // and compact. Hand-written cases cover escaped keys, ignored keys of every JSON kind, spacing
    // and a repeated unknown key.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"the store's own bytes", stored(tricky_novel(), JsonTextOptions::store())},
        {"ASCII-only bytes with escaped surrogate pairs", stored(tricky_novel(), JsonTextOptions::python_default())},
        {"compact bytes", stored(tricky_novel(), JsonTextOptions::canonical())},
        {"an empty object", "{}"},
        {"no chapters", R"({"novel_title": "書", "chapters": []})"},
        {"null and missing texts", R"({"novel_title": null, "chapters": [{"title": "甲", "content": null, )" + ids + "}]}"},
        {"escapes in any case", R"({"novel_title": "\u00e9\u00C9\/\ud83D\uDE00", "chapters": []})"},
        {"an escaped key", R"({"novel\u005ftitle": "鍵", "chapters": [{"t\u0069tle": "乙", )" + ids + "}]}"},
        {"other keys of every kind", R"({"format_version": 1, "x": [true, false, null, -0, 12, "s", {"a": [[]]}, {}],
           "chapters": [{"title": "丙", "extra": {"n": -42}, )" + ids + R"(}], "y": {"chapters": 5}})"},
        {"white space everywhere", " \t\r\n{ \"chapters\" :\n[ { \"title\" : \"丁\" , " + ids + " } ] } \n "},
        {"a repeated unknown key", R"({"x": 1, "x": 2, "novel_title": "書"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<NovelDocument> fast = read_novel_json_fast(c.bytes);
        const std::optional<NovelDocument> slow = general(c.bytes);
        // Every case here is valid for the general path; the fast reader must accept it too and
        // read the same novel.
        ASSERT_TRUE(slow.has_value());
        ASSERT_TRUE(fast.has_value());
        expect_same(*fast, *slow, c.bytes);
    }
}

TEST(NovelJsonReader, MissingIdsAndTimesAreMadeAnew) {
    // An empty chapter_id is treated as missing. The reader makes a 32-character id and one UTC
    // time that is used for both fields, and it falls back to the default title.
    const std::optional<NovelDocument> fast = read_novel_json_fast(R"({"chapters": [{"title": "甲", "chapter_id": ""}]})");
    ASSERT_TRUE(fast.has_value());
    const Chapter& chapter = fast->chapters[0];
    EXPECT_EQ(chapter.chapter_id.size(), 32);
    EXPECT_TRUE(chapter.created_at.endsWith(QStringLiteral("+00:00")));
    EXPECT_EQ(chapter.updated_at, chapter.created_at);
    EXPECT_EQ(fast->novel_title, NovelDocument::DEFAULT_TITLE);
}

// Files the reader leaves to the general path: invalid ones (whose message only that path gives)
// and valid ones it does not handle. Reading them through the repository gives the general result.
TEST(NovelJsonReader, LeavesEverythingElseToTheGeneralPath) {
    const struct {
        const char* name;
        QByteArray bytes;
        // Tells whether `parse_json` accepts the bytes. For bytes it rejects, the repository's
        // error must be its fixed prefix followed by the parser's own message.
        bool parses;  // as JSON
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"empty", "", false},
        {"top-level list", "[]", true},
        {"trailing text", "{} x", false},
        {"second value", "{}{}", false},
        {"unclosed", R"({"novel_title": "書")", false},
        {"control character", "{\"novel_title\": \"\x01\"}", false},
        {"unknown escape", R"({"novel_title": "\x"})", false},
        {"short escape", R"({"novel_title": "\u12"})", false},
        {"lone high surrogate", R"({"novel_title": "\ud800x"})", false},
        {"high surrogate then no low", R"({"novel_title": "\ud800\u0041"})", false},
        {"lone low surrogate", R"({"novel_title": "\udc00"})", false},
        {"overlong two bytes", "{\"novel_title\": \"\xC0\x80\"}", false},
        {"overlong three bytes", "{\"novel_title\": \"\xE0\x80\x80\"}", false},
        {"encoded surrogate", "{\"novel_title\": \"\xED\xA0\x80\"}", false},
        {"above U+10FFFF", "{\"novel_title\": \"\xF4\x90\x80\x80\"}", false},
        {"F5 lead byte", "{\"novel_title\": \"\xF5\x80\x80\x80\"}", false},
        {"lone continuation byte", "{\"novel_title\": \"\x80\"}", false},
        {"cut sequence", "{\"novel_title\": \"\xE4\xB8\"}", false},
        {"leading zero", R"({"x": 01})", false},
        {"bare minus", R"({"x": -})", false},
        {"misspelt literal", R"({"x": nul})", false},
        {"missing comma", R"({"x": 1 "y": 2})", false},
        {"trailing comma", R"({"x": 1,})", false},
        {"chapters not a list", R"({"chapters": {}})", true},
        {"chapters null", R"({"chapters": null})", true},
        {"chapter not an object", R"({"chapters": ["甲"]})", true},
        {"blank chapter title", R"({"chapters": [{"title": " \u3000"}]})", true},
        {"title a number", R"({"novel_title": 5})", true},
        {"chapter text a list", R"({"chapters": [{"title": "甲", "content": []}]})", true},
        {"repeated title", R"({"novel_title": "甲", "novel_title": "乙"})", true},
        {"repeated chapter field", R"({"chapters": [{"title": "甲", "title": "乙"}]})", true},
        {"fraction", R"({"format_version": 1.5})", true},
        {"exponent", R"({"format_version": 1e3})", true},
        {"long integer", R"({"format_version": 1234567890123456789012})", true},
        {"deep nesting", "{\"x\": " + QByteArray(300, '[') + QByteArray(300, ']') + "}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case must be declined by the fast reader, whether the bytes are invalid or just of
        // a shape it does not handle.
        EXPECT_FALSE(read_novel_json_fast(c.bytes).has_value());
        const std::optional<NovelDocument> slow = general(c.bytes);
        if (!c.parses) {
            ASSERT_FALSE(slow.has_value());
            QString parser_message;
            try {
                parse_json(c.bytes);
            } catch (const ValueError& error) {
                parser_message = error.message();
            }
            EXPECT_EQ(message_of<RuntimeError>([&] { NovelRepository::document_from_bytes(c.bytes); }),
                      QStringLiteral("無法讀取小說資料：") + parser_message);
            continue;
        }
        try {
            // Valid JSON that the reader declines is still read by the repository, and the result
            // must equal the general path's. If the repository throws instead, the general path
            // must refuse those bytes too.
            const NovelDocument read = NovelRepository::document_from_bytes(c.bytes);
            ASSERT_TRUE(slow.has_value());
            expect_same(read, *slow, c.bytes);
        } catch (const RuntimeError& error) {
            EXPECT_FALSE(slow.has_value()) << error.message().toStdString();
        }
    }
}

// Every one-byte change of a small store file: whatever the reader accepts, the general path
// accepts and reads the same.
TEST(NovelJsonReader, NeverAcceptsWhatTheGeneralPathReadsOtherwise) {
    NovelDocument document(QStringLiteral("書"));
    document.chapters.append(Chapter(QStringLiteral("甲"), QStringLiteral("a\"\\\n\u00e9") + QString::fromUcs4(U"\U0001F600"),
                                     QStringLiteral("摘"), QString(), QStringLiteral("1"), QStringLiteral("c"),
                                     QStringLiteral("u")));
    // Every byte of a small stored file is replaced in turn, in both the store and the ASCII-only
    // styles.
    for (const JsonTextOptions& options : {JsonTextOptions::store(), JsonTextOptions::python_default()}) {
        const QByteArray original = stored(document, options);
        int accepted = 0;
        for (qsizetype at = 0; at < original.size(); ++at) {
            // The replacements are bytes that can break JSON structure, escapes or UTF-8: quote,
            // backslash, escape letters and digits, a control byte, continuation and lead bytes, a
            // brace, a comma and a space.
            for (const char replacement : {'"', '\\', 'u', '0', 'd', '\x01', '\x80', '\xBF', '\xED', '\xF4', '}', ',', ' '}) {
                QByteArray bytes = original;
                bytes[at] = replacement;
                const std::optional<NovelDocument> fast = read_novel_json_fast(bytes);
                // A declined change is fine, because it falls back to the general path; only
                // accepted changes must match that path.
                if (!fast) continue;
                ++accepted;
                const std::optional<NovelDocument> slow = general(bytes);
                ASSERT_TRUE(slow.has_value()) << "accepted at " << at << ": " << bytes.toStdString();
                expect_same(*fast, *slow, bytes);
            }
        }
        // Changes inside texts still form valid files, so some changes must be accepted for the
        // comparison to have tested anything.
        EXPECT_GT(accepted, 0);  // the changes inside texts are still read
    }
}
