// The article database's reader over arbitrary bytes. Refusals (RuntimeError) are expected;
// crashes, hangs, other exceptions, entries that break the record's own rules, repeated ids (a
// library that could not be saved as it was read) and ids that change between reads are not.
#include "app/common/errors.h"
#include "app/style_library/style_reference_repository.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QList<StyleReference> first = StyleReferenceRepository::entries_from_bytes(bytes);
        QSet<QString> ids;
        ordered_json list = ordered_json::array();
        for (const StyleReference& entry : first) {
            if (StyleReference(StyleReference::Init(entry)) != entry) std::abort();
            if (ids.contains(entry.reference_id)) std::abort();
            ids.insert(entry.reference_id);
            list.push_back(entry.to_dict());
        }
        // The store's text is the tree's own dump and reads back as the same entries.
        const std::string text = StyleReferenceRepository::text_of(first);
        const ordered_json document = {{"format_version", StyleReferenceRepository::FORMAT_VERSION},
                                       {"database_type", StyleReferenceRepository::DATABASE_TYPE},
                                       {"entries", list}};
        if (text != dump_json(document, JsonTextOptions::store()) + "\n") std::abort();
        if (StyleReferenceRepository::entries_from_bytes(QByteArray::fromStdString(text)) != first) std::abort();
        const QList<StyleReference> second = StyleReferenceRepository::entries_from_bytes(bytes);
        if (second.size() != first.size()) std::abort();
        for (qsizetype i = 0; i < first.size(); ++i)
            if (second[i].reference_id != first[i].reference_id) std::abort();
    } catch (const RuntimeError&) {
    }
    return 0;
}
