// DOCX archives held in memory: ZIP reading, the bounded inflate of word/document.xml and the XML
// reader. Refusals are expected; crashes, hangs and runaway memory are not.
#include "app/common/errors.h"
#include "app/import_export/docx_text_reader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // A smaller limit than the program's keeps each run fast; the checks are the same.
    static const DocxTextReader reader(1'000'000);
    try {
        reader.text_from_bytes(bytes);
    } catch (const RuntimeError&) {
    }
    // The XML reader on its own too, so that mutations reach it without a valid archive around it.
    try {
        DocxTextReader::text_from_document_xml(bytes);
    } catch (const RuntimeError&) {
    }
    return 0;
}
