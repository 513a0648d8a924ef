/*
 * Checks how a LinkedUpdateCandidate built from a designated-initialiser spec reports its
 * defaults, and how payload_text turns each JSON value kind in the payload into text.
 */
#include "app/linked_update/linked_update_candidate.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

namespace {

TEST(LinkedUpdateCandidateTest, DefaultsAreThoseOfARuleMadeCandidate) {
    const LinkedUpdateCandidate candidate({.category = QStringLiteral("人物位置"), .change_type = "character_location",
                                           .payload = nullptr});
    EXPECT_EQ(candidate.confidence(), QStringLiteral("高"));
    EXPECT_TRUE(candidate.default_selected());
    EXPECT_EQ(candidate.confidence_score(), 0);
    EXPECT_TRUE(candidate.score_breakdown().isEmpty());
    // A null payload passed to the constructor is reported back as an object, so payload_text on
    // any key gives empty text.
    EXPECT_TRUE(candidate.payload().is_object());
    EXPECT_EQ(candidate.payload_text("name"), "");
}

// Strings come back as they are and non-zero numbers as decimal text. Empty strings, null, 0, an
// empty object and a missing key all give empty text.
TEST(LinkedUpdateCandidateTest, PayloadValuesReadAsText) {
    const LinkedUpdateCandidate candidate(
        {.change_type = "new_world_entry",
         .payload = {{"name", "小白"}, {"occurrences", 3}, {"empty", ""}, {"none", nullptr}, {"zero", 0},
                     {"fields", {{"notes", "x"}}}, {"no_fields", ordered_json::object()}}});
    const struct {
        const char* key;
        QString text;
    } cases[] = {{"name", QStringLiteral("小白")}, {"occurrences", "3"}, {"empty", ""}, {"none", ""},
                 {"zero", ""},  {"no_fields", ""},  {"missing", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(candidate.payload_text(c.key), c.text);
    }
}

}  // namespace
