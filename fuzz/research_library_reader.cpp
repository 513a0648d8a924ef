// The research library's reader over arbitrary bytes. Refusals (RuntimeError) are expected;
// crashes, hangs, other exceptions, entries that break the record's own rules (an address that is
// not HTTPS, a text over its limit), repeated ids (a library that could not be saved as it was
// read) and ids that change between reads are not.
#include "app/common/errors.h"
#include "app/research/research_reference_repository.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QList<ResearchReference> first = ResearchReferenceRepository::entries_from_bytes(bytes);
        QSet<QString> ids;
        ordered_json list = ordered_json::array();
        for (const ResearchReference& entry : first) {
            if (ResearchReference(ResearchReference::Init(entry)) != entry) std::abort();
            if (ids.contains(entry.reference_id)) std::abort();
            ids.insert(entry.reference_id);
            list.push_back(entry.to_dict());
        }
        // What a save would write reads back as the same entries.
        const ordered_json document = {{"format_version", ResearchReferenceRepository::FORMAT_VERSION}, {"entries", list}};
        if (ResearchReferenceRepository::entries_from_bytes(dump_json_bytes(document, JsonTextOptions::store())) != first)
            std::abort();
        const QList<ResearchReference> second = ResearchReferenceRepository::entries_from_bytes(bytes);
        if (second.size() != first.size()) std::abort();
        for (qsizetype i = 0; i < first.size(); ++i)
            if (second[i].reference_id != first[i].reference_id) std::abort();
    } catch (const RuntimeError&) {
    }
    return 0;
}
