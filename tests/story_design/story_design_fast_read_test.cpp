// The store reads most files in one pass straight into the records and leaves the rest to the
// general parse. These tests hold the two readers to the same design, or the same error, on every
// file the one-pass reader takes.
#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/story_design/story_design_repository.h"
#include "tests/story_design/story_design_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace story_design_fast_read_test {

using story_design_test::OLD_TIME;

// What a read gives: a design, or the message of its error.
struct Outcome {
    // Holds the design when the read succeeds; otherwise it is nullopt and error carries the
    // message. The defaulted equality below compares both members, so two outcomes match only when
    // their designs match and their messages match.
    std::optional<StoryDesignDocument> document;
    QString error;

    bool operator==(const Outcome& other) const = default;
};

// gtest uses this printer in failure output. An error prints as "error " followed by its message.
// A design prints as its to_dict JSON in the store's text options, so a mismatch shows up as two
// readable JSON texts.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    if (!outcome.document) return out << "error " << outcome.error.toStdString();
    return out << dump_json(outcome.document->to_dict(), JsonTextOptions::store());
}

// The general parse and the store's checks, as every file was read before the one-pass reader.
Outcome general_read(const QByteArray& bytes) {
    // Only RuntimeError is turned into an error outcome. Any other exception from parse or
    // validate escapes and fails the test outright.
    try {
        StoryDesignDocument document = StoryDesignRepository::parse_document(bytes);
        // validate runs on the parsed result, so a file that parses but breaks a store rule still
        // ends as an error outcome.
        StoryDesignRepository::validate(document);
        return {std::move(document), {}};
    } catch (const RuntimeError& error) {
        return {std::nullopt, error.message()};
    }
}

// The one-pass reader and the same checks; nullopt when it leaves the file to the general parse.
std::optional<Outcome> fast_read(const QByteArray& bytes) {
    // A nullopt here means the one-pass reader declined the file. It is not an error.
    // expect_agreement compares this against the case's fast flag.
    std::optional<StoryDesignDocument> document = StoryDesignRepository::scan_document(bytes);
    if (!document) return std::nullopt;
    try {
        // The same validate runs as in general_read. A file the scanner accepts but which breaks a
        // store rule must therefore fail with the same message on both paths.
        StoryDesignRepository::validate(*document);
        return Outcome{std::move(document), {}};
    } catch (const RuntimeError& error) {
        return Outcome{std::nullopt, error.message()};
    }
}

// A design with every field set: escapes, characters outside the BMP, a leading U+FEFF, a text at
// its limit, empty texts, every status, orders and importances in and at the ends of their ranges.
StoryDesignDocument full_design() {
    // Holds JSON escapes (quote, backslash, slash, newline, tab), the control characters U+0001
    // and U+007F, two characters that take surrogate pairs in UTF-16, and a U+FEFF inside the
    // text. Both writers and both readers must round-trip all of them.
    const QString tricky = QStringLiteral("引號\"與\\反斜線/\n換行\t定位\u0001控制\u007f 𠀀字與😀 \uFEFF中");
    StoryDesignDocument document;
    StoryBlueprint::Init blueprint;
    // Each blueprint text is its own field key followed by the tricky text. Every value is
    // therefore distinct, and a reader that stores a value under the wrong member breaks equality.
    for (const auto& field : StoryBlueprint::fields()) blueprint.*field.member = QString::fromLatin1(field.key) + tricky;
    // Clearing notes leaves one blueprint text empty.
    blueprint.notes.clear();
    document.blueprint = StoryBlueprint(blueprint);
    StyleProfile::Init style;
    for (const auto& field : StyleProfile::fields()) style.*field.member = QStringLiteral("風格") + QString::fromLatin1(field.key);
    // Builds 19,999 BMP characters plus one emoji: 20,000 code points but 20,001 UTF-16 units. A
    // reader that counted QChar units against the limit would drop the emoji.
    style.tone = QString(19999, QChar(u'長')) + QStringLiteral("😀");
    // This U+FEFF is text content and must be kept. A byte-order mark before the whole file is
    // rejected, as the hand-written cases show.
    style.forbidden = QStringLiteral("\uFEFF開頭");
    document.style = StyleProfile(style);
    // In file order the orders are 1, 9999, 42, so the list is not sorted by order. The round trip
    // must keep it exactly as stored.
    const int orders[] = {1, 9999, 42};
    for (int i = 0; i < 3; ++i) {
        PlotBeat::Init beat;
        beat.title = QStringLiteral("節點%1😀").arg(i);
        for (const auto& field : PlotBeat::detail_fields()) beat.*field.member = tricky + QString::number(i);
        // Clearing act leaves one detail field empty in each beat.
        beat.act.clear();
        beat.order = orders[i];
        beat.beat_id = QStringLiteral("beat-%1").arg(i);
        beat.created_at = OLD_TIME;
        beat.updated_at = QStringLiteral("2024-05-06T07:08:09+00:00");
        document.beats.append(PlotBeat(beat));
    }
    // Importance rises by one for each status, starting at MIN_IMPORTANCE, so every foreshadow has
    // a different importance.
    int importance = ForeshadowItem::MIN_IMPORTANCE;
    // One foreshadow is made per entry of FORESHADOW_STATUS_LABELS, so every status value passes
    // through both readers.
    for (const auto& [status, label] : FORESHADOW_STATUS_LABELS) {
        ForeshadowItem::Init item;
        item.title = label + tricky;
        for (const auto& field : ForeshadowItem::detail_fields()) item.*field.member = label + QString::fromLatin1(field.key);
        item.clues.clear();
        item.status = status;
        item.importance = importance++;
        // Each id comes from its status, so ids are unique within the foreshadow list.
        item.item_id = QStringLiteral("item-") + status;
        item.created_at = OLD_TIME;
        item.updated_at = OLD_TIME;
        document.foreshadows.append(ForeshadowItem(item));
    }
    // A beat and a foreshadow may share an id.
    document.foreshadows.front().item_id = document.beats.front().beat_id;
    return document;
}

// A file of one beat with its id and times, and `members` after them.
QByteArray beat_file(const std::string& members) {
    // members is spliced in raw after a comma. Callers pass one or more JSON members, valid or
    // deliberately broken, and must not end them with a comma.
    return QByteArray::fromStdString(R"({"beats": [{"beat_id": "b1", "created_at": "T1", "updated_at": "T2", )" + members +
                                     "}]}");
}

// Has the same shape as beat_file, but for one foreshadow with item_id.
QByteArray foreshadow_file(const std::string& members) {
    return QByteArray::fromStdString(
        R"({"foreshadows": [{"item_id": "f1", "created_at": "T1", "updated_at": "T2", )" + members + "}]}");
}

// what labels the case in SCOPED_TRACE output; bytes is the exact file content given to every
// reader.
struct FileCase {
    std::string what;
    QByteArray bytes;
    bool fast;  // whether the one-pass reader takes the file
};

// Runs three checks on one file. The one-pass reader must take or decline it as the case expects.
// When it takes the file, its outcome must equal the general read's. When the general read fails,
// document_from_bytes must fail with the same message, whether or not the one-pass reader took the
// file.
void expect_agreement(const FileCase& c) {
    SCOPED_TRACE(c.what);
    const Outcome general = general_read(c.bytes);
    const std::optional<Outcome> fast = fast_read(c.bytes);
    EXPECT_EQ(fast.has_value(), c.fast);
    if (fast) {
        EXPECT_EQ(*fast, general);
    }
    // A file that fails fails with the same message through the store's own read.
    if (!general.document) {
        try {
            StoryDesignRepository::document_from_bytes(c.bytes);
            // Reaching this line means the store's read accepted a file that the general read
            // rejected.
            ADD_FAILURE() << "read without an error";
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.message(), general.error);
        }
    }
}

}  // namespace story_design_fast_read_test

using story_design_fast_read_test::beat_file;
using story_design_fast_read_test::expect_agreement;
using story_design_fast_read_test::fast_read;
using story_design_fast_read_test::FileCase;
using story_design_fast_read_test::foreshadow_file;
using story_design_fast_read_test::full_design;
using story_design_fast_read_test::Outcome;

TEST(StoryDesignFastRead, ADesignThisProgramWroteReadsTheSameInEveryJsonSpelling) {
    TempFolder book;
    const StoryDesignRepository repository(BookPaths(book.path()).story_design());
    const StoryDesignDocument design = full_design();
    repository.save(design);
    // Reads the bytes exactly as save wrote them, so the first case checks the store's own output
    // format.
    const QByteArray saved = testenv::read_file(repository.storage_path);

    const ordered_json data = design.to_dict();
    // Starts from the canonical options but keeps to_dict's member order. This spelling then
    // differs from the saved file in layout rather than in member order.
    JsonTextOptions compact = JsonTextOptions::canonical();
    compact.sort_keys = false;
    const QList<FileCase> cases = {
        {"as saved", saved, true},
        {"on one line", dump_json_bytes(data, compact), true},
        {"non-ASCII as \\u escapes with surrogate pairs", dump_json_bytes(data, JsonTextOptions::python_default()), true},
    };
    for (const FileCase& c : cases) {
        expect_agreement(c);
        // Agreement alone would pass if both readers lost the same data. Comparing with the design
        // that was written catches that.
        const std::optional<Outcome> fast = fast_read(c.bytes);
        ASSERT_TRUE(fast) << c.what;
        EXPECT_EQ(*fast, (Outcome{design, {}})) << c.what;
    }
    // Goes through the store's own load path, whichever reader it picks for this file.
    EXPECT_EQ((Outcome{repository.load(), {}}), (Outcome{design, {}}));
}

TEST(StoryDesignFastRead, HandWrittenFilesReadTheSameOrFailTheSame) {
    // Cases marked true must be taken by the one-pass reader and give exactly the general result.
    // Cases marked false must be declined, whether the general read then succeeds, as with numbers
    // given as text or repeated known members, or fails.
    QList<FileCase> cases = {
        {"empty object", "{}", true},
        {"white space around", " \r\n\t{ }\n\n", true},
        {"empty lists and null records", R"({"blueprint": null, "style": null, "beats": [], "foreshadows": []})", true},
        {"blueprint and style without members", R"({"blueprint": {}, "style": {}})", true},
        {"unknown members everywhere",
         R"({"format_version": 99, "extra": {"a": [1, -2, true, false, null, "x", {"b": []}]},
             "blueprint": {"genre": "奇幻", "mood": [1]}, "style": {"tone": "冷", "x": {}},
             "beats": [{"title": "甲", "beat_id": "b", "created_at": "c", "updated_at": "u", "tags": ["a"], "n": 5}]})",
         true},
        {"an unknown member named twice", R"({"x": 1, "x": 2, "blueprint": {"y": 1, "y": "z"}})", true},
        {"null texts", beat_file(R"("title": "甲", "act": null, "notes": null, "purpose": "")"), true},
        {"texts trimmed of Unicode white space", beat_file(R"("title": "\u3000 甲\t\n", "notes": "\u001f 乙 \u00a0")"), true},
        {"NUL kept inside a text", beat_file(R"("title": "甲\u0000乙", "notes": "\u0000")"), true},
        {"raw U+FEFF at the start of a text", beat_file("\"title\": \"\xEF\xBB\xBF甲\""), true},
        {"escaped surrogate pair", beat_file(R"("title": "\ud840\udc00\uD83D\uDE00")"), true},
        {"times kept as stored", beat_file(R"("title": "甲", "created_at": " 昨天 ")").replace("\"created_at\": \"T1\", ", ""),
         true},
        {"repeated beat ids", R"({"beats": [{"title": "甲", "beat_id": "x", "created_at": "c", "updated_at": "u"},
                                             {"title": "乙", "beat_id": " x", "created_at": "c", "updated_at": "u"}]})",
         true},
        {"foreshadow statuses kept only when exact", foreshadow_file(R"("title": "甲", "status": "Planted")"), true},
        {"status resolved", foreshadow_file(R"("title": "甲", "status": "resolved")"), true},
        {"status empty", foreshadow_file(R"("title": "甲", "status": "")"), true},
        {"status null", foreshadow_file(R"("title": "甲", "status": null)"), true},
        {"status a number", foreshadow_file(R"("title": "甲", "status": 2)"), false},
        {"text a number", beat_file(R"("title": "甲", "notes": 42)"), false},
        {"text true", foreshadow_file(R"("title": "甲", "setup": true)"), false},
        {"text a list", beat_file(R"("title": ["甲"])"), false},
        {"blueprint text an object", R"({"blueprint": {"genre": {"a": 1}}})", false},
        {"blueprint a list", R"({"blueprint": ["奇幻"]})", false},
        {"style a text", R"({"style": "冷"})", false},
        {"title named twice", beat_file(R"("title": "甲", "title": "乙")"), false},
        {"importance named twice", foreshadow_file(R"("title": "甲", "importance": 1, "importance": 5)"), false},
        {"beats named twice", R"({"beats": [], "beats": [{"title": "甲", "beat_id": "b"}]})", false},
        {"blueprint member named twice", R"({"blueprint": {"genre": "甲", "genre": "乙"}})", false},
        {"no beat id", R"({"beats": [{"title": "甲", "created_at": "c", "updated_at": "u"}]})", false},
        {"blank foreshadow id", R"({"foreshadows": [{"title": "甲", "item_id": " \u3000", "created_at": "c", "updated_at": "u"}]})",
         false},
        {"no creation time", R"({"beats": [{"title": "甲", "beat_id": "b", "updated_at": "u"}]})", false},
        {"empty update time", foreshadow_file(R"("title": "甲")").replace("\"T2\"", "\"\""), false},
        {"float format version", R"({"format_version": 1.0})", false},
        // Errors: the one-pass reader leaves every one to the general parse.
        {"top level a list", "[]", false},
        {"beats null", R"({"beats": null})", false},
        {"foreshadow a text", R"({"foreshadows": ["伏筆"]})", false},
        {"blank beat title", beat_file(R"("title": " \u3000")"), false},
        {"missing foreshadow title", foreshadow_file(R"("notes": "甲")"), false},
        {"order that is no number", beat_file(R"("title": "甲", "order": "第一")"), false},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"trailing text", "{} x", false},
        {"unclosed object", R"({"beats": [])", false},
        {"lone surrogate escape", beat_file(R"("title": "甲\ud800")"), false},
        {"invalid UTF-8", beat_file("\"title\": \"\xC0\xAF\""), false},
        {"control character in a text", beat_file("\"title\": \"甲\x01\""), false},
        {"leading zero", beat_file(R"("title": "甲", "order": 01)"), false},
    };

    // A title cut at its limit of 200 code points right after a space reads without that space.
    const QByteArray cut_title = QStringLiteral("\"title\": \"%1 尾巴\"").arg(QString(199, QChar(u'題'))).toUtf8();
    // Worked example: 199 characters, a space, and two more characters. The cut at 200 code points
    // keeps the 199 characters plus the space. Trimming then removes the space, leaving 199
    // characters.
    cases.append({"title cut just after a space", beat_file(cut_title.toStdString()), true});
    // A text of 20,001 characters outside the BMP is cut to 20,000 code points.
    std::string emoji;
    // Each emoji is one code point and two UTF-16 units. The 20,001 emoji become 20,000 code
    // points, that is 40,000 UTF-16 units, after the cut.
    for (int i = 0; i < 20001; ++i) emoji += "😀";
    cases.append({"long text cut by code points", beat_file(R"("title": "甲", "notes": ")" + emoji + "\""), true});

    // The whole numbers: the plain forms are read in one pass, the rest by the general parse.
    const QList<std::pair<std::string, bool>> numbers = {
        {"null", true},  {"true", true},   {"false", true}, {"0", true},    {"-0", true},
        {"-5", true},    {"2", true},      {"4", true},     {"20000", true}, {"123456789012345678", true},
        {"\"3\"", false}, {"\" ３ \"", false}, {"2.7", false}, {"1e2", false}, {"[]", false},
        {"{}", false},   {"\"\"", false},  {"[1]", false},  {"1234567890123456789", false},
        {"99999999999999999999", false},
    };
    // Each value is tried as a beat order and as a foreshadow importance, with the same
    // expectation for both. By the list, an 18-digit integer is still taken in one pass, while 19
    // or more digits, quoted values, fractions, exponents and containers are declined.
    for (const auto& [number, fast] : numbers) {
        // The number is the last member, so nothing follows it but the closing braces from
        // beat_file.
        cases.append({"order " + number, beat_file(R"("title": "甲", "order": )" + number), fast});
        cases.append({"importance " + number, foreshadow_file(R"("title": "甲", "importance": )" + number), fast});
    }
    // An absent order or importance is also read in one pass, like the explicit values above.
    cases.append({"order missing", beat_file(R"("title": "甲")"), true});
    cases.append({"importance missing", foreshadow_file(R"("title": "甲")"), true});

    // Every case is checked, including those appended after the list.
    for (const FileCase& c : cases) expect_agreement(c);
}
