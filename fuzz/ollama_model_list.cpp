// The Ollama model-list reader over arbitrary bytes. Refusals must be RuntimeErrors that begin with
// "Ollama 模型清單無法讀取："; a list that is read holds only trimmed, non-empty names, and reading
// the same bytes again gives the same names. Crashes, hangs and any other exception are faults.
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/ollama_model_list.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QStringList names = ollama_model_list::read(bytes);
        for (const QString& name : names)
            if (name.isEmpty() || text::trimmed(name) != name) std::abort();
        if (ollama_model_list::read(bytes) != names) std::abort();
    } catch (const RuntimeError& error) {
        if (!error.message().startsWith(QStringLiteral("Ollama 模型清單無法讀取："))) std::abort();
    }
    return 0;
}
