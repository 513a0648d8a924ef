#pragma once
// Small events for the story-event tests.
#include "app/story_events/story_event.h"

namespace story_events_test {

inline const QString OLD_TIME = QStringLiteral("2020-01-01T00:00:00+00:00");

// An event of chapter c1 with fixed times, so that files and copies compare exactly.
inline StoryEvent event(const QString& id, qint64 sequence = 1, const QString& status = StoryEvent::APPROVED,
                        const QString& actor = QStringLiteral("林遠"), const QString& content = QStringLiteral("拔劍")) {
    StoryEvent::Fields f;
    f.chapter_id = QStringLiteral("c1");
    f.chapter_title = QStringLiteral("第一章");
    f.sequence = sequence;
    f.event_type = QStringLiteral("item_gain");
    f.actor_name = actor;
    f.content = content;
    f.status = status;
    f.event_id = id;
    f.created_at = OLD_TIME;
    f.updated_at = OLD_TIME;
    return StoryEvent(f);
}

inline QStringList ids_of(const QList<StoryEvent>& events) {
    QStringList ids;
    for (const StoryEvent& e : events) ids << e.event_id();
    return ids;
}

}  // namespace story_events_test
