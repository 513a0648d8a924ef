// The growth log's reader over arbitrary bytes. Refusals (RuntimeError) are expected; crashes,
// hangs, other exceptions and logs that break the store's own rules are not.
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/growth/growth_record_repository.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

namespace {

bool growth_fuzz_blank(const QString& value) { return text::trimmed(value).isEmpty(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const GrowthLog log = GrowthRecordRepository::log_from_bytes(bytes);
        if (log.events.size() > GrowthRecordRepository::MAX_EVENTS) std::abort();
        if (log.errors.size() > GrowthRecordRepository::MAX_ERRORS) std::abort();
        QSet<QString> ids;
        for (const GrowthEvent& event : log.events) {
            if (growth_fuzz_blank(event.entity_type()) || growth_fuzz_blank(event.entity_id()) ||
                growth_fuzz_blank(event.entity_name()) || growth_fuzz_blank(event.event_type()))
                std::abort();
            if (event.event_id().isEmpty() || event.source().isEmpty() || ids.contains(event.event_id())) std::abort();
            ids.insert(event.event_id());
            // What was read is written and read back the same.
            if (GrowthEvent::from_dict(event.to_dict()) != event) std::abort();
        }
        ids.clear();
        for (const GrowthError& error : log.errors) {
            if (growth_fuzz_blank(error.operation()) || growth_fuzz_blank(error.message())) std::abort();
            if (error.error_id().isEmpty() || ids.contains(error.error_id())) std::abort();
            ids.insert(error.error_id());
            if (GrowthError::from_dict(error.to_dict()) != error) std::abort();
        }
    } catch (const RuntimeError&) {
    }
    return 0;
}
