/*
 * Tests TrainingRecord as a value type: building from an Init trims, cuts and defaults every field
 * and refuses a bad category or a blank title, while from_dict and to_dict move a record through
 * ordered_json and back. Refusals are ValueError, and ThrowsMessage checks the exact message.
 * Tests also cover touch, status_label and the SCENES list used by the dialog and the panel.
 */
#include "app/ai_training/training_record.h"
#include "app/common/errors.h"
#include "tests/ai_training/training_fixtures.h"

#include <QRegularExpression>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using training_test::OLD_TIME;

namespace {

// Matches a timestamp to the second with a literal +00:00 offset, such as
// "2020-01-01T00:00:00+00:00"; generated times are expected in this form.
const QRegularExpression UTC_TIME(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00$"));

// Sets only category and title, the two fields that are checked, and leaves the rest for the
// constructor to default.
TrainingRecord::Init rule_init(const QString& title = QStringLiteral("視角")) {
    TrainingRecord::Init init;
    init.category = TrainingRecord::RULE;
    init.title = title;
    return init;
}

QString repeat(const QString& unit, int times) {
    return unit.repeated(times);
}

}  // namespace

// A record made in code gets a 32-digit lowercase hex id and equal created and updated times. Two
// records built from the same Init must get different ids.
TEST(TrainingRecordTest, DefaultsOfARecordMadeInCode) {
    const TrainingRecord record(rule_init());
    EXPECT_EQ(record.category, "rule");
    EXPECT_EQ(record.title, QStringLiteral("視角"));
    EXPECT_EQ(record.content, "");
    EXPECT_EQ(record.applicable_scene, QStringLiteral("全部場景"));
    EXPECT_EQ(record.evidence, QStringLiteral("作者手動建立"));
    EXPECT_TRUE(record.enabled);
    EXPECT_EQ(record.status, "approved");
    EXPECT_EQ(record.usage_count, 0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(record.record_id).hasMatch())
        << record.record_id.toStdString();
    EXPECT_TRUE(UTC_TIME.match(record.created_at).hasMatch()) << record.created_at.toStdString();
    EXPECT_EQ(record.updated_at, record.created_at);
    EXPECT_TRUE(record.is_active());
    EXPECT_NE(TrainingRecord(rule_init()).record_id, record.record_id);
}

TEST(TrainingRecordTest, NormalisesEveryFieldWhenMade) {
    // A supplementary-plane character counts as one, so cuts never split a surrogate pair.
    const QString wide = QString::fromUcs4(U"\U00020000");
    TrainingRecord::Init init;
    init.category = QStringLiteral("\u3000revision\n");
    // The padded title of 250 supplementary characters (500 UTF-16 units) is trimmed, then cut to
    // 200 characters, which is 400 units, with no half pair left.
    init.title = QStringLiteral("  ") + repeat(wide, 250) + QStringLiteral("  ");
    // Content is cut to 20000 characters, so 20005 loses the last 5.
    init.content = repeat(QStringLiteral("字"), 20005);
    init.original_text = QStringLiteral(" AI 原文 ");
    init.revised_text = QStringLiteral("\t修改後\t");
    init.change_type = QStringLiteral(" 對話調整 ");
    init.applicable_scene = QStringLiteral("\u3000");
    init.evidence = QStringLiteral(" ");
    init.status = QStringLiteral(" pending ");
    // A negative count becomes 0, blank scene and evidence take their defaults, an empty
    // updated_at is set to the current time, and a given created_at is only trimmed.
    init.usage_count = -4;
    init.record_id = QStringLiteral("  abc  ");
    init.created_at = QStringLiteral(" 2021-02-03T04:05:06+00:00 ");
    init.updated_at = QString();
    const TrainingRecord record(init);

    EXPECT_EQ(record.category, "revision");
    EXPECT_EQ(record.title, repeat(wide, 200));
    EXPECT_EQ(record.content, repeat(QStringLiteral("字"), 20000));
    EXPECT_EQ(record.original_text, QStringLiteral("AI 原文"));
    EXPECT_EQ(record.revised_text, QStringLiteral("修改後"));
    EXPECT_EQ(record.change_type, QStringLiteral("對話調整"));
    EXPECT_EQ(record.applicable_scene, QStringLiteral("全部場景"));
    EXPECT_EQ(record.evidence, QStringLiteral("作者手動建立"));
    EXPECT_EQ(record.status, "pending");
    EXPECT_EQ(record.usage_count, 0);
    EXPECT_EQ(record.record_id, "abc");
    EXPECT_EQ(record.created_at, "2021-02-03T04:05:06+00:00");
    EXPECT_TRUE(UTC_TIME.match(record.updated_at).hasMatch());
}

// Only the exact lowercase names approved, pending and rejected are kept. Everything else becomes
// pending, including "APPROVED" and the empty string.
TEST(TrainingRecordTest, StatusOutsideTheThreeBecomesPending) {
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {"approved", "approved"}, {"pending", "pending"}, {"rejected", "rejected"},
        {"draft", "pending"},     {"", "pending"},         {"APPROVED", "pending"},
        // Cut to 20 characters before the test: the cut text is no status either.
        {"approvedxxxxxxxxxxxxxxxx", "pending"},
    };
    for (const auto& c : cases) {
        TrainingRecord::Init init = rule_init();
        init.status = QString::fromUtf8(c.given);
        EXPECT_EQ(TrainingRecord(init).status, c.expected) << c.given;
    }
}

TEST(TrainingRecordTest, RefusesABadCategoryOrABlankTitle) {
    const struct {
        QString category;
        QString title;
        QString message;
    } cases[] = {
        {QStringLiteral("rules"), QStringLiteral("名稱"), QStringLiteral("AI 養成資料類型不正確。")},
        {QString(), QStringLiteral("名稱"), QStringLiteral("AI 養成資料類型不正確。")},
        // Cut to 30 characters first: "rule" followed by 30 more letters is no category.
        {QStringLiteral("rule") + repeat(QStringLiteral("x"), 30), QStringLiteral("名稱"),
         QStringLiteral("AI 養成資料類型不正確。")},
        {QStringLiteral("rule"), QString(), QStringLiteral("AI 養成資料名稱不可空白。")},
        {QStringLiteral("forbidden"), QStringLiteral("\u3000 \n"), QStringLiteral("AI 養成資料名稱不可空白。")},
    };
    for (const auto& c : cases) {
        TrainingRecord::Init init;
        init.category = c.category;
        init.title = c.title;
        // The braces build and drop a temporary; written with parentheses, the statement would
        // declare a new variable named init.
        EXPECT_THAT([&] { TrainingRecord{init}; },
                    testing::ThrowsMessage<ValueError>(testing::StrEq(c.message.toStdString())))
            << c.category.toStdString();
    }
}

// to_dict writes the fields in a fixed order, with enabled as a JSON boolean and usage_count as a
// number. from_dict on that output gives back a record equal to the original.
TEST(TrainingRecordTest, ToDictGivesEveryFieldInOrderAndRoundTrips) {
    TrainingRecord record = training_test::make(TrainingRecord::FORBIDDEN, QStringLiteral("禁詞"), QStringLiteral("f1"),
                                                TrainingRecord::REJECTED, false);
    record.usage_count = 3;
    const ordered_json data = record.to_dict();
    std::vector<std::string> keys;
    for (const auto& item : data.items()) keys.push_back(item.key());
    EXPECT_THAT(keys, testing::ElementsAre("category", "title", "content", "original_text", "revised_text",
                                           "change_type", "applicable_scene", "evidence", "enabled", "status",
                                           "usage_count", "record_id", "created_at", "updated_at"));
    EXPECT_EQ(data["enabled"], false);
    EXPECT_EQ(data["usage_count"], 3);
    EXPECT_EQ(TrainingRecord::from_dict(data), record);
}

// Missing keys take the same defaults as a record made in code, unknown keys are ignored, a
// numeric title becomes its text, and an empty evidence becomes the default.
TEST(TrainingRecordTest, FromDictFillsDefaultsAndConvertsValues) {
    const ordered_json base = {{"category", "rule"}, {"title", "規則"}, {"record_id", "r1"},
                               {"created_at", "2020-01-01T00:00:00+00:00"}};
    const auto with = [&](const char* key, const ordered_json& value) {
        ordered_json data = base;
        data[key] = value;
        return TrainingRecord::from_dict(data);
    };
    const TrainingRecord plain = TrainingRecord::from_dict(base);
    EXPECT_EQ(plain.status, "approved");
    EXPECT_TRUE(plain.enabled);
    EXPECT_EQ(plain.usage_count, 0);
    EXPECT_EQ(plain.applicable_scene, QStringLiteral("全部場景"));
    EXPECT_EQ(plain.evidence, QStringLiteral("作者手動建立"));
    EXPECT_TRUE(UTC_TIME.match(plain.updated_at).hasMatch());

    EXPECT_EQ(with("status", "draft").status, "pending");
    EXPECT_EQ(with("status", "rejected").status, "rejected");
    EXPECT_EQ(with("unknown_key", "ignored").title, QStringLiteral("規則"));
    EXPECT_EQ(with("title", 123).title, "123");
    EXPECT_EQ(with("evidence", "").evidence, QStringLiteral("作者手動建立"));

    const struct {
        ordered_json value;
        bool expected;
    } enabled_cases[] = {{true, true}, {false, false}, {0, false}, {1, true}, {"", false}, {"否", true}, {nullptr, false}};
    for (const auto& c : enabled_cases) EXPECT_EQ(with("enabled", c.value).enabled, c.expected) << c.value.dump();

    const struct {
        ordered_json value;
        qint64 expected;
    } count_cases[] = {{5, 5}, {-3, 0}, {"", 0}, {nullptr, 0}, {" 7 ", 7}, {2.9, 2}, {false, 0}, {"-2", 0}};
    for (const auto& c : count_cases) EXPECT_EQ(with("usage_count", c.value).usage_count, c.expected) << c.value.dump();
}

// A top-level value that is not an object gives the format message. A missing category or title
// gives the same messages as the constructor, and a usage_count that is a non-numeric string or an
// array is refused, while an empty string becomes 0.
TEST(TrainingRecordTest, FromDictRefusesWhatCannotBeARecord) {
    const struct {
        ordered_json data;
        const char* message;
    } cases[] = {
        {ordered_json::array(), "AI 養成紀錄格式不正確。"},
        {"rule", "AI 養成紀錄格式不正確。"},
        {{{"title", "規則"}}, "AI 養成資料類型不正確。"},
        {{{"category", "rule"}}, "AI 養成資料名稱不可空白。"},
        {{{"category", "rule"}, {"title", "規則"}, {"usage_count", "很多"}}, "AI 養成紀錄的使用次數不是整數。"},
        {{{"category", "rule"}, {"title", "規則"}, {"usage_count", ordered_json::array()}}, "AI 養成紀錄的使用次數不是整數。"},
    };
    for (const auto& c : cases)
        EXPECT_THAT([&] { TrainingRecord::from_dict(c.data); },
                    testing::ThrowsMessage<ValueError>(testing::StrEq(c.message)))
            << c.data.dump();
}

// Assigning a field directly skips normalisation, so to_dict writes the untrimmed title and the
// "draft" status as they are. touch moves only updated_at.
TEST(TrainingRecordTest, AssignedValuesAreKeptAsAssignedAndTouchOnlyMovesUpdatedAt) {
    TrainingRecord record = training_test::make(TrainingRecord::RULE, QStringLiteral("規則"), QStringLiteral("r1"));
    record.title = QStringLiteral("  未修剪  ");
    record.status = QStringLiteral("draft");
    record.touch();
    EXPECT_EQ(record.to_dict()["title"], "  未修剪  ");
    EXPECT_EQ(record.to_dict()["status"], "draft");
    EXPECT_EQ(record.created_at, OLD_TIME);
    EXPECT_NE(record.updated_at, OLD_TIME);
    EXPECT_TRUE(UTC_TIME.match(record.updated_at).hasMatch());
}

// status_label gives labels for the three statuses and passes any other text through unchanged.
// SCENES holds 8 entries in this order, and the dialog and panel tests rely on index 2 being 戰鬥
// and index 3 being 感情.
TEST(TrainingRecordTest, StatusLabelsAndScenes) {
    EXPECT_EQ(TrainingRecord::status_label("pending"), QStringLiteral("待核准"));
    EXPECT_EQ(TrainingRecord::status_label("approved"), QStringLiteral("已核准"));
    EXPECT_EQ(TrainingRecord::status_label("rejected"), QStringLiteral("已拒絕"));
    EXPECT_EQ(TrainingRecord::status_label("draft"), "draft");
    EXPECT_EQ(TrainingRecord::SCENES.join(QLatin1Char('|')),
              QStringLiteral("全部場景|日常|戰鬥|感情|懸疑／恐怖|對話|內心戲|章末鉤子"));
}
