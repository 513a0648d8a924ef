/*
 * Builds fixed growth events and errors for the growth tests, every one stamped with the same TIME
 * so saved bytes can be compared exactly. It also prints records as their stored JSON, so a failed
 * comparison shows every member.
 */
#pragma once
// Shared by the growth log's tests: fixed records, failures shown as stored JSON.
#include "app/growth/growth_event.h"

#include <ostream>

inline void PrintTo(const GrowthEvent& event, std::ostream* out) { *out << event.to_dict().dump(); }
inline void PrintTo(const GrowthError& error, std::ostream* out) { *out << error.to_dict().dump(); }

namespace growth_test {

inline const QString TIME = QStringLiteral("2020-01-01T00:00:00+00:00");

// Only the id and after text vary; every other member names the same character.
inline GrowthEvent event(const QString& id, const QString& after = QStringLiteral("新")) {
    return GrowthEvent({.entity_type = "character",
                        .entity_id = "c1",
                        .entity_name = QStringLiteral("林青"),
                        .event_type = QStringLiteral("更新姓名"),
                        .before = QStringLiteral("舊"),
                        .after = after,
                        .event_id = id,
                        .created_at = TIME});
}

inline GrowthError error(const QString& id, const QString& message = QStringLiteral("磁碟已滿")) {
    return GrowthError({.operation = QStringLiteral("記錄人物成長"), .message = message, .error_id = id, .created_at = TIME});
}

}  // namespace growth_test
