/*
 * Unit tests for `Chapter`. They cover construction, which trims the title and fills a fresh id
 * and UTC times, and the refusal of blank titles. They also cover `touch`, the field order of
 * `to_dict`, and the reading rules, defaults and errors of `from_dict`. The last test checks
 * keyword matching over all four texts. `value_error_of` turns a thrown `ValueError` into its
 * message, so that error cases can be compared in tables.
 */
#include "app/chapters/chapter.h"
#include "app/common/errors.h"

#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A fresh id is exactly 32 lowercase hexadecimal digits.
const QRegularExpression ID(QStringLiteral("^[0-9a-f]{32}$"));
// Times have whole seconds and a fixed +00:00 offset, with no fraction.
const QRegularExpression UTC_TIME(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\+00:00$"));

// Returns a marker text when nothing is thrown, so a missing error shows as a failed comparison.
// Exceptions other than `ValueError` still leave the test.
QString value_error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const ValueError& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

TEST(Chapter, TitleIsTrimmedAndDefaultsAreFresh) {
    // Trimming removes the ideographic space U+3000 as well as ASCII blanks and the newline.
    const Chapter chapter(QStringLiteral("\u3000 第一章\n"));
    EXPECT_EQ(chapter.title, QStringLiteral("第一章"));
    EXPECT_TRUE(ID.match(chapter.chapter_id).hasMatch()) << chapter.chapter_id.toStdString();
    EXPECT_TRUE(UTC_TIME.match(chapter.created_at).hasMatch()) << chapter.created_at.toStdString();
    EXPECT_TRUE(UTC_TIME.match(chapter.updated_at).hasMatch());
    // Two chapters with the same title get different ids.
    EXPECT_NE(Chapter(QStringLiteral("x")).chapter_id, Chapter(QStringLiteral("x")).chapter_id);
}

TEST(Chapter, BlankTitleIsRefused) {
    for (const QString& title : {QString(), QStringLiteral("  "), QStringLiteral("\u3000\t\n")}) {
        // The throw comes from the constructor of the temporary `Chapter{title}`. The null string,
        // ASCII blanks and a U+3000/tab/newline mix are all refused.
        EXPECT_EQ(value_error_of([&] { Chapter{title}; }), QStringLiteral("章節名稱不可空白"));
    }
}

TEST(Chapter, TouchRenewsOnlyUpdatedAt) {
    // The arguments are title, content, summary, notes, id, created_at and updated_at. Fixed old
    // times make the change made by `touch` visible.
    Chapter chapter(QStringLiteral("章"), {}, {}, {}, QStringLiteral("id"), QStringLiteral("2000-01-01T00:00:00+00:00"),
                    QStringLiteral("2000-01-01T00:00:00+00:00"));
    const QString before = current_time();
    chapter.touch();
    // Plain string comparison orders these times correctly, because they all share one fixed-width
    // format and offset.
    EXPECT_GE(chapter.updated_at, before);
    EXPECT_LE(chapter.updated_at, current_time());
    EXPECT_EQ(chapter.created_at, QStringLiteral("2000-01-01T00:00:00+00:00"));
}

TEST(Chapter, ToDictKeepsFieldOrderAndTextsExactly) {
    // Only the title is trimmed: the blanks, CR LF, tab and emoji of the other texts must survive
    // unchanged.
    const Chapter chapter(QStringLiteral(" 標題 "), QStringLiteral("  正文\r\n\t😀 "), QStringLiteral(" 摘要"),
                          QStringLiteral("筆記 "), QStringLiteral("abc"), QStringLiteral("c"), QStringLiteral("u"));
    const ordered_json data = chapter.to_dict();
    std::vector<std::string> keys;
    // `ordered_json` keeps insertion order, so iterating it yields the order in which `to_dict`
    // wrote the keys.
    for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "content", "summary", "notes", "chapter_id", "created_at",
                                              "updated_at"}));
    EXPECT_EQ(data["title"], "標題");
    EXPECT_EQ(data["content"], "  正文\r\n\t😀 ");
    EXPECT_EQ(data["summary"], " 摘要");
    EXPECT_EQ(data["notes"], "筆記 ");
    const Chapter back = Chapter::from_dict(data);
    // Reading the dictionary back and writing it again must give the same JSON.
    EXPECT_EQ(back.to_dict(), data);
}

TEST(Chapter, FromDictReadRules) {
    struct Case {
        const char* json;
        QString title, content, summary, notes;
    };
    // Missing or null texts become empty, the title is trimmed as in the constructor, and a number
    // such as 7 is read as the text "7".
    const Case cases[] = {
        // Missing texts read as empty; null texts read as empty too (never "None").
        {R"({"title":"甲"})", "甲", "", "", ""},
        {R"({"title":"甲","content":null,"summary":null,"notes":null})", "甲", "", "", ""},
        {R"({"title":"  乙\u3000","content":" a ","summary":"s","notes":"n"})", "乙", " a ", "s", "n"},
        // A value of another kind is read as its text.
        {R"({"title":7,"content":12})", "7", "12", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const Chapter chapter = Chapter::from_dict(ordered_json::parse(c.json));
        EXPECT_EQ(chapter.title, c.title);
        EXPECT_EQ(chapter.content, c.content);
        EXPECT_EQ(chapter.summary, c.summary);
        EXPECT_EQ(chapter.notes, c.notes);
    }
}

TEST(Chapter, FromDictFillsMissingIdAndTimes) {
    // An empty string or a null is treated the same as a missing key: a new id is made and both
    // times are set to now.
    for (const char* json : {R"({"title":"甲"})", R"({"title":"甲","chapter_id":"","created_at":"","updated_at":null})"}) {
        SCOPED_TRACE(json);
        const QString before = current_time();
        const Chapter chapter = Chapter::from_dict(ordered_json::parse(json));
        const QString after = current_time();
        EXPECT_TRUE(ID.match(chapter.chapter_id).hasMatch());
        for (const QString& time : {chapter.created_at, chapter.updated_at}) {
            // Each generated time must fall between the readings taken just before and just after
            // `from_dict`.
            EXPECT_TRUE(before <= time && time <= after) << time.toStdString();
        }
    }
    const Chapter kept = Chapter::from_dict(ordered_json::parse(
        R"({"title":"甲","chapter_id":"keep","created_at":"2020-01-01T00:00:00+00:00","updated_at":"x"})"));
    EXPECT_EQ(kept.chapter_id, QStringLiteral("keep"));
    EXPECT_EQ(kept.created_at, QStringLiteral("2020-01-01T00:00:00+00:00"));
    EXPECT_EQ(kept.updated_at, QStringLiteral("x"));
}

TEST(Chapter, FromDictErrors) {
    // Anything that is not an object gives the format message. An object whose title is missing,
    // blank or null gives the blank-title message.
    const std::pair<const char*, QString> cases[] = {
        {R"("text")", QStringLiteral("章節資料格式不正確")},
        {R"([{"title":"甲"}])", QStringLiteral("章節資料格式不正確")},
        {R"(null)", QStringLiteral("章節資料格式不正確")},
        {R"({})", QStringLiteral("章節名稱不可空白")},
        {R"({"title":" \u3000 "})", QStringLiteral("章節名稱不可空白")},
        {R"({"title":null})", QStringLiteral("章節名稱不可空白")},
    };
    for (const auto& [json, message] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(value_error_of([&] { Chapter::from_dict(ordered_json::parse(json)); }), message);
    }
}

TEST(Chapter, Matches) {
    const Chapter chapter(QStringLiteral("Der Weg"), QStringLiteral("他走在大街上"), QStringLiteral("摘要：離別"),
                          QStringLiteral("伏筆：Straße 的鑰匙"));
    // An empty or blank keyword matches every chapter. The keyword is trimmed and searched as one
    // phrase, so "weg weg" fails. Case folding is full, so STRASSE finds Straße.
    const std::pair<QString, bool> cases[] = {
        {QString(), true},
        {QStringLiteral(" \u3000\n"), true},
        {QStringLiteral("der weg"), true},             // Latin letters regardless of case
        {QStringLiteral("  WEG  "), true},             // keyword trimmed
        {QStringLiteral("大街"), true},                 // content
        {QStringLiteral("離別"), true},                 // summary
        {QStringLiteral("鑰匙"), true},                 // only in the notes
        {QStringLiteral("STRASSE"), true},             // full case folding: ß folds to ss
        {QStringLiteral("小巷"), false},
        {QStringLiteral("weg weg"), false},
    };
    for (const auto& [keyword, expected] : cases) {
        EXPECT_EQ(chapter.matches(keyword), expected) << keyword.toStdString();
    }
}

}  // namespace
