/*
 * Tests GrowthEvent and GrowthError: blanks are completed when a record is made (the source or
 * entity type becomes "system", and an id and a UTC time are generated), blank required fields are
 * refused, and from_dict reads back what to_dict writes. from_dict also accepts loosely typed
 * stored values, filling or coercing them as shown. The sample records come from growth_test.
 */
#include "app/common/errors.h"
#include "app/growth/growth_event.h"
#include "tests/common/qstring_printer.h"
#include "tests/growth/growth_test_support.h"
#include "tests/support/test_env.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Ids are 32 lowercase hex digits. Times have whole seconds and always carry the +00:00 offset.
const QRegularExpression GROWTH_ID_PATTERN(QStringLiteral("^[0-9a-f]{32}$"));
const QRegularExpression GROWTH_TIME_PATTERN(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00$)"));

TEST(GrowthEventTest, RecordsAreCompletedWhenMade) {
    // An empty source is replaced by "system".
    const GrowthEvent event({.entity_type = "relation", .entity_id = "r1", .entity_name = "x", .event_type = "y",
                             .source = ""});
    EXPECT_EQ(event.source(), "system");
    EXPECT_TRUE(GROWTH_ID_PATTERN.match(event.event_id()).hasMatch());
    EXPECT_TRUE(GROWTH_TIME_PATTERN.match(event.created_at()).hasMatch());

    // Required text is checked but kept as given. Only an empty entity_type is filled in, with
    // "system".
    const GrowthError error({.operation = " op ", .message = " m ", .entity_type = ""});
    EXPECT_EQ(error.operation(), " op ");  // kept untrimmed
    EXPECT_EQ(error.entity_type(), "system");
    EXPECT_TRUE(GROWTH_ID_PATTERN.match(error.error_id()).hasMatch());

    // What a record writes it reads back the same.
    EXPECT_EQ(GrowthEvent::from_dict(growth_test::event("e1").to_dict()), growth_test::event("e1"));
    EXPECT_EQ(GrowthError::from_dict(growth_test::error("r1").to_dict()), growth_test::error("r1"));
}

TEST(GrowthEventTest, BlankRequiredValuesAreRefused) {
    const GrowthEvent::Fields full = growth_test::event("e1").fields();
    // Blanks each required member in turn through a pointer to member. A value of plain spaces, an
    // ideographic space and a newline counts as blank.
    for (QString GrowthEvent::Fields::*member : {&GrowthEvent::Fields::entity_type, &GrowthEvent::Fields::entity_id,
                                                 &GrowthEvent::Fields::entity_name, &GrowthEvent::Fields::event_type}) {
        GrowthEvent::Fields fields = full;
        fields.*member = QStringLiteral(" \u3000\n");
        EXPECT_EQ(message_of<ValueError>([&] { GrowthEvent{fields}; }), QStringLiteral("成長紀錄缺少必要欄位。"));
    }
    for (QString GrowthError::Fields::*member : {&GrowthError::Fields::operation, &GrowthError::Fields::message}) {
        GrowthError::Fields fields = growth_test::error("r1").fields();
        // A null QString is refused the same way as whitespace.
        fields.*member = QString();
        EXPECT_EQ(message_of<ValueError>([&] { GrowthError{fields}; }), QStringLiteral("錯誤紀錄缺少操作或錯誤訊息。"));
    }
    EXPECT_EQ(message_of<ValueError>([] { GrowthEvent::from_dict(ordered_json::array()); }),
              QStringLiteral("成長紀錄格式不正確。"));
    // A bare JSON string is refused, just like an array.
    EXPECT_EQ(message_of<ValueError>([] { GrowthError::from_dict("x"); }), QStringLiteral("錯誤紀錄格式不正確。"));
}

TEST(GrowthEventTest, FromDictFillsMissingValuesWithDefaults) {
    // Null, 0 and false in the text fields become empty text, or the "system" default for source.
    const GrowthEvent event = GrowthEvent::from_dict(
        {{"entity_type", "character"}, {"entity_id", "c1"}, {"entity_name", "甲"}, {"event_type", "建立人物"},
         {"before", nullptr}, {"after", 0}, {"source", false}});
    EXPECT_EQ(event.before(), "");
    EXPECT_EQ(event.after(), "");
    EXPECT_EQ(event.source(), "system");
    EXPECT_TRUE(GROWTH_ID_PATTERN.match(event.event_id()).hasMatch());
    EXPECT_FALSE(event.created_at().isEmpty());
    ordered_json without_id = event.to_dict();
    without_id.erase("event_id");
    // The second argument supplies the event_id when the stored record has none.
    EXPECT_EQ(GrowthEvent::from_dict(without_id, "given").event_id(), "given");

    const struct {
        ordered_json stored;
        bool resolved;
    } cases[] = {{nullptr, false}, {true, true}, {0, false}, {"no", true}, {"", false}, {ordered_json::array({1}), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        EXPECT_EQ(GrowthError::from_dict({{"operation", "甲"}, {"message", "乙"}, {"resolved", c.stored}}).resolved(),
                  c.resolved);
    }
}

}  // namespace
