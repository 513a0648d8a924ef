// The story-event store's reader over arbitrary bytes. Refusals (RuntimeError) are expected;
// crashes, hangs, other exceptions and events that break the store's own rules are not.
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/story_events/story_event_repository.h"
#include "fuzz/store_text_check.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QList<StoryEvent> events = StoryEventRepository::events_from_bytes(bytes);
        if (events.size() > StoryEventRepository::MAX_EVENTS) std::abort();
        QSet<QString> ids;
        for (const StoryEvent& event : events) {
            if (event.sequence() < 0 || !EVENT_STATUSES.contains(event.status())) std::abort();
            if (text::trimmed(event.chapter_id()).isEmpty() || event.event_id().isEmpty()) std::abort();
            if (ids.contains(event.event_id())) std::abort();
            ids.insert(event.event_id());
            // What was read is written and read back the same.
            if (StoryEvent::from_dict(event.to_dict()) != event) std::abort();
        }
        check_store_text(StoryEventRepository::FORMAT_VERSION, "events", events,
                         &StoryEventRepository::events_from_bytes);
    } catch (const RuntimeError&) {
    }
    return 0;
}
