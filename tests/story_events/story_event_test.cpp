/*
 * Exercises StoryEvent's construction from Fields, reading through from_dict, writing through
 * to_dict, status transitions and signatures, and checks the defaults it fills in and the exact
 * ValueError message for each refused input. Events come from a Fields struct, from JSON parsed by
 * the local read helper, or from the shared fixture event(), which supplies ready events for round
 * trips and transitions. The transition test loops over every ordered pair of EVENT_STATUSES and
 * checks each against an allowed table, so a new status is covered without editing the loops.
 */
#include "app/common/errors.h"
#include "tests/story_events/story_event_fixtures.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using story_events_test::event;
using story_events_test::OLD_TIME;

namespace {

// Parses with ordered_json and builds through from_dict; every JSON given here is well formed, so
// each refusal below comes from from_dict.
StoryEvent read(const QByteArray& json) { return StoryEvent::from_dict(ordered_json::parse(json.toStdString())); }

// These are the three keys from_dict needs, written without braces, so each case can splice them
// into an object next to the key under test.
const QByteArray REQUIRED = R"("chapter_id": "c1", "chapter_title": "第一章", "event_type": "death")";

}  // namespace

TEST(StoryEventTest, ValidatesAndCompletesEveryConstruction) {
    StoryEvent::Fields f;
    f.chapter_id = QStringLiteral(" c1 ");
    f.chapter_title = QStringLiteral("第一章");
    f.event_type = QStringLiteral("death");
    // Construction fills the defaults: status APPROVED, fixed confidence and source texts, a
    // 32-character event_id, and approved_at and updated_at copied from created_at.
    const StoryEvent made(f);
    EXPECT_EQ(made.chapter_id(), " c1 ");  // checked trimmed, stored as given
    EXPECT_EQ(made.status(), StoryEvent::APPROVED);
    EXPECT_EQ(made.confidence(), "中");
    EXPECT_EQ(made.source(), "正文事件引擎");
    EXPECT_EQ(made.event_id().size(), 32);
    EXPECT_EQ(made.approved_at(), made.created_at());
    EXPECT_EQ(made.updated_at(), made.created_at());

    // A pending event gets no approval time, so approved_at is filled only for approved ones.
    f.status = StoryEvent::PENDING;
    EXPECT_TRUE(StoryEvent(f).approved_at().isEmpty());

    // Each row breaks one rule on a copy. Blank means whitespace only, which includes the
    // full-width space U+3000 and a lone newline. Status is matched case-sensitively, so Approved
    // with a capital is refused.
    const struct {
        const char* name;
        void (*change)(StoryEvent::Fields&);
        const char* message;
    } refused[] = {
        {"blank chapter id", [](StoryEvent::Fields& x) { x.chapter_id = QStringLiteral(" \u3000"); }, "正文事件缺少章節或事件類型。"},
        {"blank title", [](StoryEvent::Fields& x) { x.chapter_title.clear(); }, "正文事件缺少章節或事件類型。"},
        {"blank type", [](StoryEvent::Fields& x) { x.event_type = QStringLiteral("\n"); }, "正文事件缺少章節或事件類型。"},
        {"negative sequence", [](StoryEvent::Fields& x) { x.sequence = -1; }, "正文事件順序不可小於零。"},
        {"unknown status", [](StoryEvent::Fields& x) { x.status = QStringLiteral("Approved"); }, "正文事件狀態不正確。"},
        {"empty status", [](StoryEvent::Fields& x) { x.status.clear(); }, "正文事件狀態不正確。"},
    };
    for (const auto& c : refused) {
        // bad copies f, which is now pending, so each row differs from a valid event only in the
        // field it changes.
        StoryEvent::Fields bad = f;
        c.change(bad);
        EXPECT_EQ(message_of<ValueError>([&] { (void)StoryEvent(bad); }), QString::fromUtf8(c.message)) << c.name;
    }
}

TEST(StoryEventTest, ReadsStoredValuesWithTheirDefaults) {
    // Empty strings, null and missing keys get the same defaults as construction. Other scalars
    // and list items become text: the number 7 becomes "7" and a null list item becomes an empty
    // string. An empty event_id is replaced by a fresh one.
    const StoryEvent stored = read("{" + REQUIRED + R"(, "created_at": "c", "confidence": "", "source": null,
        "status": "", "event_id": "", "score_breakdown": ["a", 5, null], "context_evidence": [], "actor_name": 7})");
    EXPECT_EQ(stored.status(), StoryEvent::APPROVED);
    EXPECT_EQ(stored.approved_at(), "c");  // an approved event without approval time: its creation
    EXPECT_EQ(stored.updated_at(), "c");   // no updated_at: the stored created_at
    EXPECT_EQ(stored.confidence(), "中");
    EXPECT_EQ(stored.source(), "正文事件引擎");
    EXPECT_EQ(stored.event_id().size(), 32);
    EXPECT_EQ(stored.sequence(), 0);
    EXPECT_EQ(stored.actor_name(), "7");
    EXPECT_EQ(stored.score_breakdown(), (QStringList{"a", "5", ""}));
    EXPECT_TRUE(stored.context_evidence().isEmpty());

    // sequence is coerced to an integer. Fractions go toward zero: 3.9 becomes 3, and -0.5 becomes
    // 0, which then passes the non-negative check. Strings are trimmed and may use full-width
    // digits, a plus sign or single underscores. true counts as 1, exponents expand, and a value
    // past qint64 clamps to its maximum.
    const struct {
        QByteArray value;
        qint64 sequence;
    } numbers[] = {
        {"3", 3},       {"3.9", 3},          {"-0.5", 0},       {"\"12\"", 12},
        {"\" 7 \"", 7}, {"\"１２\"", 12},    {"\"+4\"", 4},     {"\"1_000\"", 1000},
        {"true", 1},    {"1e3", 1000},       {"99999999999999999999", std::numeric_limits<qint64>::max()},
    };
    // Each value is spliced raw, so quoted entries reach from_dict as JSON strings and bare ones
    // as numbers or booleans.
    for (const auto& c : numbers) EXPECT_EQ(read("{" + REQUIRED + ", \"sequence\": " + c.value + "}").sequence(), c.sequence) << c.value.toStdString();

    // null and the empty string are refused for sequence. A fraction is refused when written as a
    // string, even though the bare number 3.9 was truncated above.
    const struct {
        QByteArray json;
        const char* message;
    } refused[] = {
        {"[]", "正文事件格式不正確。"},
        {"{" + REQUIRED + ", \"sequence\": -1}", "正文事件順序不可小於零。"},
        {"{" + REQUIRED + ", \"sequence\": null}", "正文事件順序不是整數。"},
        {"{" + REQUIRED + ", \"sequence\": \"\"}", "正文事件順序不是整數。"},
        {"{" + REQUIRED + ", \"sequence\": \"1.5\"}", "正文事件順序不是整數。"},
        {"{" + REQUIRED + ", \"sequence\": \"1__0\"}", "正文事件順序不是整數。"},
        {"{" + REQUIRED + ", \"sequence\": [1]}", "正文事件順序不是整數。"},
        {"{" + REQUIRED + ", \"confidence_score\": \"high\"}", "正文事件信心分數不是整數。"},
        {"{" + REQUIRED + ", \"score_breakdown\": \"a\"}", "正文事件的 score_breakdown 必須是文字清單。"},
        {"{" + REQUIRED + ", \"status\": \"done\"}", "正文事件狀態不正確。"},
        {R"({"chapter_id": "c1", "event_type": "death"})", "正文事件缺少章節或事件類型。"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(message_of<ValueError>([&] { read(c.json); }), QString::fromUtf8(c.message)) << c.json.toStdString();

    // For confidence_score, by contrast, null, an empty string and an empty array all read as 0.
    for (const QByteArray& empty : {QByteArray("null"), QByteArray("\"\""), QByteArray("[]")})
        EXPECT_EQ(read("{" + REQUIRED + ", \"confidence_score\": " + empty + "}").confidence_score(), 0);
}

// to_dict writes the keys in a fixed order that ordered_json keeps, and from_dict of that output
// equals the original, so a new field needs handling in both.
TEST(StoryEventTest, WritesAll34KeysInOrder) {
    const ordered_json data = event(QStringLiteral("e1")).to_dict();
    QStringList keys;
    for (auto it = data.begin(); it != data.end(); ++it) keys << to_q(it.key());
    EXPECT_EQ(keys, (QStringList{"chapter_id", "chapter_title", "sequence", "event_type", "actor_name", "target_name",
                                 "target_category", "location_name", "content", "evidence", "confidence", "reason",
                                 "source", "status", "source_hash", "review_note", "approved_at", "revoked_at",
                                 "supersedes_event_id", "event_id", "created_at", "updated_at", "action",
                                 "object_name", "recipient_name", "time_text", "actor_id", "object_id",
                                 "recipient_id", "location_id", "evidence_id", "confidence_score",
                                 "score_breakdown", "context_evidence"}));
    EXPECT_EQ(StoryEvent::from_dict(data), event(QStringLiteral("e1")));
}

TEST(StoryEventTest, TransitionsFollowTheTable) {
    const QStringList statuses = EVENT_STATUSES;
    // Only these moves are allowed; every other pair of distinct statuses must fail with a message
    // naming both.
    const QStringList allowed = {"pending>approved", "pending>rejected", "approved>revoked", "rejected>pending",
                                 "revoked>pending"};
    for (const QString& from : statuses) {
        for (const QString& to : statuses) {
            // A move to the same status is accepted, as the next test shows, so it is skipped
            // here.
            if (from == to) continue;
            const StoryEvent start = event(QStringLiteral("e"), 1, from);
            const QString pair = from + ">" + to;
            if (allowed.contains(pair)) {
                // The target is padded with spaces, so this also checks that transition trims it
                // before the lookup.
                const StoryEvent moved = start.transition(QStringLiteral(" ") + to + QStringLiteral(" "), QStringLiteral("理由"));
                EXPECT_EQ(moved.status(), to) << pair.toStdString();
                EXPECT_EQ(moved.review_note(), "理由");
                // OLD_TIME is the fixture's stamp, so a different updated_at shows that the move
                // renewed it.
                EXPECT_NE(moved.updated_at(), OLD_TIME);
            } else {
                EXPECT_EQ(message_of<ValueError>([&] { start.transition(to); }),
                          QStringLiteral("事件不可由 ") + from + QStringLiteral(" 直接變更為 ") + to + QStringLiteral("。"))
                    << pair.toStdString();
            }
        }
    }
    // A status outside the list gets the same message; event() given only an id is approved.
    EXPECT_EQ(message_of<ValueError>([&] { event("e").transition("archived"); }), "事件不可由 approved 直接變更為 archived。");
}

TEST(StoryEventTest, TransitionSetsTheTimesAndTheNote) {
    const StoryEvent approved = event(QStringLiteral("e"));
    // Revoking stamps revoked_at, keeps the old approval time, and leaves the note empty when none
    // is given.
    const StoryEvent revoked = approved.transition(StoryEvent::REVOKED);
    EXPECT_FALSE(revoked.revoked_at().isEmpty());
    EXPECT_EQ(revoked.approved_at(), OLD_TIME);
    EXPECT_TRUE(revoked.review_note().isEmpty());

    // Reopening clears revoked_at but still keeps approved_at; only a new approval renews it.
    const StoryEvent reopened = revoked.transition(StoryEvent::PENDING);
    EXPECT_TRUE(reopened.revoked_at().isEmpty());
    EXPECT_EQ(reopened.approved_at(), OLD_TIME);

    const StoryEvent reapproved = reopened.transition(StoryEvent::APPROVED);
    EXPECT_NE(reapproved.approved_at(), OLD_TIME);

    // The note is cut to 1000 characters counted in code points on a change, kept whole otherwise.
    const QString wide = QString::fromUcs4(U"\U00020000");
    // U+20000 lies outside the BMP, so each copy is two UTF-16 units. Cutting 1001 copies to 1000
    // shows that the limit counts code points, not QString length.
    const StoryEvent noted = reopened.transition(StoryEvent::REJECTED, wide.repeated(1001));
    EXPECT_EQ(noted.review_note(), wide.repeated(1000));
    // A same-status move without a note keeps the existing note.
    const StoryEvent same = noted.transition(StoryEvent::REJECTED);
    EXPECT_EQ(same.review_note(), noted.review_note());
    EXPECT_EQ(same.transition(StoryEvent::REJECTED, wide.repeated(1001)).review_note(), wide.repeated(1001));
    // same is still rejected: transition returns a new event and leaves its receiver unchanged.
    EXPECT_EQ(same.status(), StoryEvent::REJECTED);
}

TEST(StoryEventTest, SignatureFoldsTheNamesButNotTheContent) {
    // Names are case-folded, so Straße and STRASSE match because ß folds to ss. Id and status are
    // ignored. The fifth argument is compared case-sensitively, and the sequence counts too.
    const StoryEventSignature base = event("a", 1, StoryEvent::APPROVED, QStringLiteral("Straße"), "Sword").signature();
    EXPECT_EQ(event("b", 1, StoryEvent::PENDING, QStringLiteral("STRASSE"), "Sword").signature(), base);
    EXPECT_NE(event("b", 1, StoryEvent::APPROVED, QStringLiteral("Straße"), "sword").signature(), base);
    EXPECT_NE(event("b", 2, StoryEvent::APPROVED, QStringLiteral("Straße"), "Sword").signature(), base);
}
