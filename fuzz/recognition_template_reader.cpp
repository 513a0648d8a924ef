// The custom recognition template reader over arbitrary bytes. Refusals (RuntimeError) are
// expected; crashes, hangs, other exceptions, rows that break the record's own rules, ids that
// change between reads and a saved text that does not read back as the same rows are not.
#include "app/common/errors.h"
#include "app/recognition_templates/recognition_template_repository.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QList<RecognitionTemplate> first = RecognitionTemplateRepository::templates_from_bytes(bytes);
        ordered_json list = ordered_json::array();
        for (const RecognitionTemplate& row : first) {
            // Normalising again changes nothing, and the stored form reads back as the same row.
            if (RecognitionTemplate(row.fields()) != row) std::abort();
            if (RecognitionTemplate::from_dict(row.to_dict()) != row) std::abort();
            if (row.template_id().isEmpty() || row.priority() < 0 || row.priority() > 100) std::abort();
            list.push_back(row.to_dict());
        }
        const ordered_json document = {{"format_version", RecognitionTemplateRepository::FORMAT_VERSION},
                                       {"templates", list}};
        const QByteArray text = QByteArray::fromStdString(dump_json(document, JsonTextOptions::store()) + "\n");
        if (text.size() <= RecognitionTemplateRepository::MAX_FILE_BYTES &&
            RecognitionTemplateRepository::templates_from_bytes(text) != first)
            std::abort();
        if (RecognitionTemplateRepository::templates_from_bytes(bytes) != first) std::abort();
    } catch (const RuntimeError&) {
    }
    return 0;
}
