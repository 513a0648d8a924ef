// Imported text files: decoding (UTF-8, then Big5) and splitting into chapters. Refusals are
// expected; crashes, hangs and chapters without a title are not.
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/import_export/import_text_decoder.h"
#include "app/import_export/text_chapter_splitter.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const SplitText split = TextChapterSplitter::split(decode_import_text(bytes), QStringLiteral("fuzz"));
        if (split.document.chapters.isEmpty()) std::abort();
        for (const Chapter& chapter : split.document.chapters) {
            if (text::trimmed(chapter.title).isEmpty()) std::abort();
        }
    } catch (const RuntimeError&) {
    }
    return 0;
}
