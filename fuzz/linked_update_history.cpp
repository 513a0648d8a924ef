// The linked-update history's reader over arbitrary bytes. Refusals (RuntimeError) are expected;
// crashes, hangs, other exceptions and histories that break the store's own rules are not.
#include "app/chapters/desk/linked_update_history_repository.h"
#include "app/common/errors.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QList<LinkedUpdateTransaction> records = LinkedUpdateHistoryRepository::records_from_bytes(bytes);
        if (records.size() > LinkedUpdateHistoryRepository::MAX_RECORDS) std::abort();
        QSet<QString> ids;
        for (const LinkedUpdateTransaction& record : records) {
            if (record.transaction_id().isEmpty() || ids.contains(record.transaction_id())) std::abort();
            ids.insert(record.transaction_id());
            if (record.status().isEmpty()) std::abort();
            for (const ordered_json& change : record.changes())
                if (!change.is_object()) std::abort();
            // What was read is written and read back the same.
            if (LinkedUpdateTransaction::from_dict(record.to_dict()) != record) std::abort();
        }
    } catch (const RuntimeError&) {
    }
    return 0;
}
