/*
 * Serves a book's event center from its story-event file through one repository. Listing filters a
 * full load, approved lookups pass to the repository, status changes read and replace under the
 * file's path lock, and counts tally a full load; each call reads the file anew and nothing is
 * kept between calls.
 */
#include "app/story_events/structured_event_hub.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/path_lock.h"

#include <QSet>

StructuredEventHub::StructuredEventHub(const QString& project_root)
    : repository_(BookPaths(project_root).story_events()) {}

QList<StoryEvent> StructuredEventHub::list_events(const EventListFilter& filter) const {
    QList<StoryEvent> events = repository_.load_all();
    events.removeIf([&](const StoryEvent& event) {
        return (filter.status && event.status() != *filter.status) ||
               (filter.chapter_id && event.chapter_id() != *filter.chapter_id);
    });
    return events;
}

QList<StoryEvent> StructuredEventHub::approved_events(const QString& chapter_id) const {
    return repository_.load_approved(chapter_id);
}

QList<StoryEvent> StructuredEventHub::transition(const QStringList& event_ids, const QString& status,
                                                 const QString& note) const {
    // One read-modify-write: nobody may change the events between this read and replace's write.
    PathLockGuard guard(repository_.storage_path());
    // Ids given twice collapse here, so event_ids ["a", "a"] finds one stored event, 1 < 2, and
    // raises the error below even though "a" is stored.
    const QSet<QString> ids(event_ids.begin(), event_ids.end());
    QList<StoryEvent> changed;
    for (const StoryEvent& event : repository_.load_all())
        if (ids.contains(event.event_id())) changed.append(event);
    if (changed.size() < event_ids.size())
        throw RuntimeError(QStringLiteral("部分事件已不存在，請重新整理事件中心。"));
    // Every event is transitioned before replace writes, so a ValueError from any one of them
    // leaves the file as it was.
    for (StoryEvent& event : changed) event = event.transition(status, note);
    repository_.replace(changed);
    return changed;
}

EventHubSummary StructuredEventHub::summary() const {
    EventHubSummary counts;
    for (const StoryEvent& event : repository_.load_all()) {
        ++counts.total;
        // A status outside these four counts only in total.
        if (event.status() == StoryEvent::PENDING) ++counts.pending;
        else if (event.status() == StoryEvent::APPROVED) ++counts.approved;
        else if (event.status() == StoryEvent::REJECTED) ++counts.rejected;
        else if (event.status() == StoryEvent::REVOKED) ++counts.revoked;
    }
    return counts;
}
