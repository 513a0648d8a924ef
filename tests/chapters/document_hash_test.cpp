/*
 * Checks `AutoWriterEngine::document_hash` against the SHA-256 hex of a canonical JSON text built
 * by hand. That text has sorted keys, no blanks between tokens, non-ASCII written as UTF-8, and
 * escapes only for the quote, the backslash and control characters. Other cases show that the hash
 * ignores blanks around the novel title, changes with chapter content, and covers the empty novel.
 * `ApplyResult` is tested here as well: how `summary` lays out errors, warnings and checks, and
 * that `passed` depends on errors alone.
 */
#include "app/common/apply_result.h"
#include "app/auto_writer/auto_writer_engine.h"
#include "app/chapters/novel_document.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

namespace {

// Fixed id and times make every byte of the canonical form known ahead of time.
NovelDocument sample(const QString& title) {
    return NovelDocument(title, {Chapter(QStringLiteral("第一章 Snow"), QStringLiteral("雪\n\"落\""), QString(),
                                         QStringLiteral("n"), QStringLiteral("c1"),
                                         QStringLiteral("2026-03-01T14:05:09+00:00"),
                                         QStringLiteral("2026-03-02T00:00:00+00:00"))});
}

TEST(DocumentHash, IsSha256OfTheCanonicalForm) {
    // Sorted keys, no blanks between tokens, non-ASCII written as it is.
    const QByteArray canonical =
        "{\"chapters\":[{\"chapter_id\":\"c1\",\"content\":\"雪\\n\\\"落\\\"\","
        "\"created_at\":\"2026-03-01T14:05:09+00:00\",\"notes\":\"n\",\"summary\":\"\","
        "\"title\":\"第一章 Snow\",\"updated_at\":\"2026-03-02T00:00:00+00:00\"}],"
        "\"format_version\":1,\"novel_title\":\"夜雨\"}";
    // `toHex` gives lowercase hex digits, and the expected string is compared with that form.
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(AutoWriterEngine::document_hash(sample(QStringLiteral("夜雨"))), expected);
    // Surrounding blanks of the title do not change the hash: it is taken over the saved form.
    EXPECT_EQ(AutoWriterEngine::document_hash(sample(QStringLiteral(" \u3000夜雨\n"))), expected);
}

TEST(DocumentHash, ChangesWithContentAndCoversEmptyDocument) {
    NovelDocument changed = sample(QStringLiteral("夜雨"));
    changed.chapters[0].content += QStringLiteral("。");
    EXPECT_NE(AutoWriterEngine::document_hash(changed), AutoWriterEngine::document_hash(sample(QStringLiteral("夜雨"))));

    // An empty novel hashes with format_version 1 and the default title 未命名小說. A blank title falls
    // back to that same default.
    const QByteArray empty = "{\"chapters\":[],\"format_version\":1,\"novel_title\":\"未命名小說\"}";
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(empty, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(AutoWriterEngine::document_hash(NovelDocument()), expected);
    EXPECT_EQ(AutoWriterEngine::document_hash(NovelDocument(QStringLiteral("  "))), expected);
}

TEST(DocumentHash, EscapesOnlyTheQuoteTheBackslashAndControlCharacters) {
    // Every control character, the quote, the backslash, DEL, U+2028 and an emoji, in a title and
    // in a chapter's text.
    QString raw;
    QByteArray escaped;
    for (char16_t c = 0; c < 0x20; ++c) {
        raw += QChar(c);
        switch (c) {
            case '\b': escaped += "\\b"; break;
            case '\t': escaped += "\\t"; break;
            case '\n': escaped += "\\n"; break;
            case '\f': escaped += "\\f"; break;
            case '\r': escaped += "\\r"; break;
            default: escaped += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0')).toLatin1();
        }
    }
    raw += QStringLiteral("\"\\\x7f\u2028😀");
    // The quote and backslash are escaped, while DEL, U+2028 and the emoji stay raw, with the last
    // two written as UTF-8.
    escaped += "\\\"\\\\\x7f" + QStringLiteral("\u2028😀").toUtf8();
    EXPECT_TRUE(escaped.contains("\\u001f") && escaped.contains("\\u000b"));

    // The same raw text goes into the novel title, the chapter title and the content, so every
    // text field is escaped in the same way.
    const NovelDocument document(QStringLiteral("書") + raw,
                                 {Chapter(QStringLiteral("章") + raw, raw, QString(), QString(), QStringLiteral("c1"),
                                          QStringLiteral("t1"), QStringLiteral("t2"))});
    const QByteArray canonical = "{\"chapters\":[{\"chapter_id\":\"c1\",\"content\":\"" + escaped +
                                 "\",\"created_at\":\"t1\",\"notes\":\"\",\"summary\":\"\",\"title\":\"" +
                                 QStringLiteral("章").toUtf8() + escaped + "\",\"updated_at\":\"t2\"}],"
                                 "\"format_version\":1,\"novel_title\":\"" + QStringLiteral("書").toUtf8() + escaped + "\"}";
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(AutoWriterEngine::document_hash(document), expected);
}

TEST(ApplyResult, SummaryAndPassed) {
    struct Case {
        QStringList errors, warnings, checks;
        QString summary;
    };
    // An empty result gives the "nothing done" text. Otherwise the sections appear in the order
    // failures, reminders, completed, with a blank line between them and each item on its own "- "
    // line.
    const Case cases[] = {
        {{}, {}, {}, QStringLiteral("沒有執行任何處理。")},
        {{QStringLiteral("雜湊不符")}, {}, {}, QStringLiteral("失敗：\n- 雜湊不符")},
        {{}, {QStringLiteral("重複標題")}, {QStringLiteral("已備份"), QStringLiteral("已寫入")},
         QStringLiteral("提醒：\n- 重複標題\n\n完成：\n- 已備份\n- 已寫入")},
        {{QStringLiteral("e1"), QStringLiteral("e2")}, {QStringLiteral("w")}, {QStringLiteral("c")},
         QStringLiteral("失敗：\n- e1\n- e2\n\n提醒：\n- w\n\n完成：\n- c")},
        {{QStringLiteral("e")}, {}, {QStringLiteral("c")}, QStringLiteral("失敗：\n- e\n\n完成：\n- c")},
    };
    for (const Case& c : cases) {
        ApplyResult result;
        result.errors = c.errors;
        result.warnings = c.warnings;
        result.checks = c.checks;
        EXPECT_EQ(result.summary(), c.summary);
        // Warnings do not count as failures: `passed` depends only on `errors` being empty.
        EXPECT_EQ(result.passed(), c.errors.isEmpty());
    }
}

}  // namespace
