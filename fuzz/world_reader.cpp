// The world store's reader over arbitrary bytes. Refusals (RuntimeError) are expected; crashes,
// hangs, other exceptions and entries that break the record's own rules are not.
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/world/world_categories.h"
#include "app/world/world_repository.h"
#include "fuzz/store_text_check.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QList<WorldEntry> first = WorldRepository::entries_from_bytes(bytes);
        for (const WorldEntry& entry : first) {
            if (!is_builtin_category(entry.category) && !is_custom_category_key(entry.category)) std::abort();
            if (text::trimmed(entry.name).isEmpty() || entry.entry_id.isEmpty()) std::abort();
            for (const QString& tag : entry.tags)
                if (tag.isEmpty() || tag != text::trimmed(tag)) std::abort();
            if (WorldEntry::from_dict(entry.to_dict()) != entry) std::abort();
        }
        check_store_text(WorldRepository::FORMAT_VERSION, "entries", first, &WorldRepository::entries_from_bytes);
        // Entries stored without an id get the same one at every read.
        const QList<WorldEntry> second = WorldRepository::entries_from_bytes(bytes);
        if (second.size() != first.size()) std::abort();
        for (qsizetype i = 0; i < first.size(); ++i)
            if (second[i].entry_id != first[i].entry_id) std::abort();
    } catch (const RuntimeError&) {
    }
    return 0;
}
