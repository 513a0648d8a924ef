/*
 * Runs StructuredEventHub on a temporary book folder whose story event store is seeded by a
 * StoryEventRepository on the same path, so the hub reads what the repository wrote. Listing is
 * checked for each mix of status and chapter filters, together with the summary counts. Batch
 * transitions must write nothing when any id is missing, repeated or not allowed to move.
 */
#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/story_events/structured_event_hub.h"
#include "tests/story_events/story_event_fixtures.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using story_events_test::event;
using story_events_test::ids_of;

namespace {

class StructuredEventHubTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the folder exists before the hub and the
    // repository take its path.
    TempFolder book;
    StructuredEventHub hub{book.path()};
    StoryEventRepository repository{BookPaths(book.path()).story_events()};

    // The seed is four events: a and b pending, c approved and d rejected. Only b is moved to
    // chapter c2; the others keep the fixture's c1.
    void SetUp() override {
        StoryEvent::Fields other = event("b", 2, StoryEvent::PENDING).fields();
        other.chapter_id = QStringLiteral("c2");
        repository.save_all({event("a", 1, StoryEvent::PENDING), StoryEvent(other), event("c", 3),
                             event("d", 4, StoryEvent::REJECTED)});
    }
    QByteArray bytes() const { return testenv::read_file(repository.storage_path()); }
};

}  // namespace

TEST_F(StructuredEventHubTest, ListsByTheGivenFiltersOnly) {
    EXPECT_EQ(ids_of(hub.list_events()), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(ids_of(hub.list_events({.status = StoryEvent::PENDING, .chapter_id = {}})), (QStringList{"a", "b"}));
    EXPECT_EQ(ids_of(hub.list_events({.status = {}, .chapter_id = QStringLiteral("c1")})), (QStringList{"a", "c", "d"}));
    EXPECT_EQ(ids_of(hub.list_events({.status = StoryEvent::PENDING, .chapter_id = QStringLiteral("c2")})),
              QStringList{"b"});
    EXPECT_EQ(ids_of(hub.list_events({.status = QString(), .chapter_id = {}})), QStringList{});  // given, though empty
    EXPECT_EQ(ids_of(hub.approved_events()), QStringList{"c"});
    // The counts match the seed as total, pending, approved, rejected and revoked, in that order.
    EXPECT_EQ(hub.summary(), (EventHubSummary{4, 2, 1, 1, 0}));
}

TEST_F(StructuredEventHubTest, TransitionChangesAllOrNothing) {
    const QByteArray before = bytes();
    // A missing id and a repeated id both fail with the same RuntimeError.
    EXPECT_EQ(message_of<RuntimeError>([&] { hub.transition({"a", "gone"}, StoryEvent::APPROVED); }),
              "部分事件已不存在，請重新整理事件中心。");
    EXPECT_EQ(message_of<RuntimeError>([&] { hub.transition({"a", "a"}, StoryEvent::APPROVED); }),
              "部分事件已不存在，請重新整理事件中心。");
    // d is rejected: rejected to approved is not allowed, and a's change is not written either.
    EXPECT_EQ(message_of<ValueError>([&] { hub.transition({"d", "a"}, StoryEvent::APPROVED); }),
              "事件不可由 rejected 直接變更為 approved。");
    // The file bytes are unchanged after all three failures, so every move is checked before
    // anything is saved.
    EXPECT_EQ(bytes(), before);

    // The ids are given as b then a but come back as a then b, each carrying the note.
    const QList<StoryEvent> changed = hub.transition({"b", "a"}, StoryEvent::APPROVED, QStringLiteral("核准"));
    EXPECT_EQ(ids_of(changed), (QStringList{"a", "b"}));  // stored order
    EXPECT_EQ(changed[0].review_note(), "核准");
    EXPECT_EQ(ids_of(hub.approved_events()), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(hub.summary(), (EventHubSummary{4, 0, 3, 1, 0}));
}
