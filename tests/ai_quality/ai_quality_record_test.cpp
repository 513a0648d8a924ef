/*
 * Tests how AIQualityRecord moves to and from ordered_json. to_dict writes every field under a
 * fixed key order, and from_dict must restore an equal record from that output. from_dict also
 * fills defaults for missing, blank or ill-typed fields, turns counts into whole qint64 values of
 * at least zero, and throws ValueError when a count is not a number or the data is not an object.
 */
#include "app/ai_quality/ai_quality_record.h"
#include "app/common/errors.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

namespace {

// Fills every field, including a context count and one canon issue, so the round trip covers them
// all.
AIQualityRecord sample_record() {
    AIQualityRecord::Fields f;
    f.record_id = QStringLiteral("0123456789abcdef0123456789abcdef");
    f.created_at = QStringLiteral("2026-03-01T22:05:09+08:00");
    f.task_type = QStringLiteral("續寫");
    f.model_label = QStringLiteral("qwen2.5:7b");
    f.duration_ms = 1520;
    f.input_chars = 300;
    f.context_chars = 120;
    f.output_chars = 800;
    f.status = QStringLiteral("待確認");
    f.evidence_sources = {QStringLiteral("人物資料"), QStringLiteral("伏筆資料")};
    f.engines = {QStringLiteral("伏筆引擎")};
    // canon_issue takes category, name, evidence and confidence, and the dump below shows them
    // stored under those keys in that order.
    f.canon_issues = {AIQualityRecord::canon_issue(QStringLiteral("物品／裝備"), QStringLiteral("青霜劍"),
                                                   QStringLiteral("他拔出青霜劍"), QStringLiteral("中"))};
    return AIQualityRecord(f);
}

}  // namespace

TEST(AIQualityRecordTest, ToDictWritesEveryKeyInOrderAndFromDictRestoresTheRecord) {
    const AIQualityRecord record = sample_record();
    // The dump fixes key order: context_chars sits between input_chars and output_chars, and an
    // empty error is still written.
    EXPECT_EQ(record.to_dict().dump(),
              R"({"record_id":"0123456789abcdef0123456789abcdef","created_at":"2026-03-01T22:05:09+08:00",)"
              R"("task_type":"續寫","model_label":"qwen2.5:7b","duration_ms":1520,"input_chars":300,)"
              R"("context_chars":120,"output_chars":800,"status":"待確認","evidence_sources":["人物資料","伏筆資料"],)"
              R"("engines":["伏筆引擎"],"canon_issues":[{"category":"物品／裝備","name":"青霜劍",)"
              R"("evidence":"他拔出青霜劍","confidence":"中"}],"error":""})");
    EXPECT_EQ(AIQualityRecord::from_dict(record.to_dict()), record);
}

TEST(AIQualityRecordTest, FromDictFillsGapsWithDefaults) {
    const AIQualityRecord record = AIQualityRecord::from_dict(ordered_json::parse(
        R"({"record_id": "r1", "task_type": "", "model_label": null, "status": "", "evidence_sources": "人物資料",
            "engines": ["", "  ", null, "伏筆引擎", "文風修整引擎"],
            "canon_issues": [{"name": "甲", "extra": 1}, "乙", 3, [], {"category": "人物"}]})"));
    EXPECT_EQ(record.record_id(), "r1");
    // Empty or null labels take defaults: task AI 協助, model 未知模型, status 完成; a missing created_at
    // stays empty.
    EXPECT_EQ(record.task_type(), QStringLiteral("AI 協助"));
    EXPECT_EQ(record.model_label(), QStringLiteral("未知模型"));
    EXPECT_EQ(record.status(), QStringLiteral("完成"));
    EXPECT_EQ(record.error(), "");
    EXPECT_EQ(record.created_at(), "");
    // evidence_sources given as a string instead of a list reads as empty.
    EXPECT_TRUE(record.evidence_sources().isEmpty());
    // Empty, blank and null engines are dropped, and the rest keep their order.
    EXPECT_EQ(record.engines(), QStringList({QStringLiteral("伏筆引擎"), QStringLiteral("文風修整引擎")}));
    // Only object entries are kept, even one with no name; the string, number and array entries
    // are dropped.
    ASSERT_EQ(record.canon_issues().size(), 2);
    // Objects survive as stored, unknown keys included.
    EXPECT_EQ(record.canon_issues()[0].dump(), R"({"name":"甲","extra":1})");
    EXPECT_EQ(record.canon_issues()[1].dump(), R"({"category":"人物"})");
    // Missing counts read as zero.
    for (qint64 count : {record.duration_ms(), record.input_chars(), record.context_chars(), record.output_chars()})
        EXPECT_EQ(count, 0);
}

TEST(AIQualityRecordTest, CountsAreWholeNumbersOfAtLeastZero) {
    // Fractions are cut toward zero, negatives and null become 0, a numeric string and true are
    // read as numbers, and anything beyond qint64 becomes its maximum.
    const struct {
        const char* stored;
        qint64 expected;
    } cases[] = {
        {"12", 12}, {"12.9", 12}, {"0.5", 0}, {"-5", 0}, {"-2.5", 0}, {"null", 0}, {R"("7")", 7}, {"true", 1},
        {"1e300", std::numeric_limits<qint64>::max()}, {"18446744073709551615", std::numeric_limits<qint64>::max()},
    };
    for (const auto& c : cases) {
        const ordered_json data = ordered_json::parse(std::string(R"({"record_id":"r","output_chars":)") + c.stored + "}");
        EXPECT_EQ(AIQualityRecord::from_dict(data).output_chars(), c.expected) << c.stored;
    }
}

TEST(AIQualityRecordTest, FromDictRefusesCountsThatAreNotNumbersAndNonObjects) {
    // A quoted count is accepted only as a whole number, so "1.5" fails though the number 12.9
    // reads as 12; arrays and objects fail too, and the message names the key.
    for (const char* stored : {R"("abc")", R"("1.5")", "[1]", R"({"n":1})"}) {
        const ordered_json data = ordered_json::parse(std::string(R"({"record_id":"r","duration_ms":)") + stored + "}");
        try {
            AIQualityRecord::from_dict(data);
            ADD_FAILURE() << "accepted " << stored;
        } catch (const ValueError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("紀錄數值不正確：duration_ms"));
        }
    }
    // A top-level array is not a record and is refused.
    EXPECT_THROW(AIQualityRecord::from_dict(ordered_json::array()), ValueError);
}
