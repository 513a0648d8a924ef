#pragma once
// A small gateway over a book's story-event store: listing, batch status changes and counts.
#include "app/story_events/story_event_repository.h"

#include <QStringList>

#include <optional>

// The counts of the stored events, by status.
struct EventHubSummary {
    qint64 total = 0;
    qint64 pending = 0;
    qint64 approved = 0;
    qint64 rejected = 0;
    qint64 revoked = 0;

    bool operator==(const EventHubSummary& other) const = default;
};

// Filters of StructuredEventHub::list_events, each applied only when given:
// list_events({.status = StoryEvent::PENDING}).
struct EventListFilter {
    std::optional<QString> status;
    std::optional<QString> chapter_id;
};

class StructuredEventHub {
public:
    // Works on <book>/data/story_events.json.
    explicit StructuredEventHub(const QString& project_root);

    const StoryEventRepository& repository() const { return repository_; }

    // The stored events that pass the filter, in stored order.
    QList<StoryEvent> list_events(const EventListFilter& filter = {}) const;
    // The approved events, only those of the chapter when an id is given.
    QList<StoryEvent> approved_events(const QString& chapter_id = QString()) const;
    // Moves each event with one of the ids to `status` and writes them back together; returns the
    // changed events in stored order. RuntimeError "部分事件已不存在，請重新整理事件中心。" when fewer
    // stored events carry the ids than ids were given; a refused change raises its ValueError
    // before anything is written.
    QList<StoryEvent> transition(const QStringList& event_ids, const QString& status,
                                 const QString& note = QString()) const;
    EventHubSummary summary() const;

private:
    StoryEventRepository repository_;
};
