// The supervisor's scoring reader over arbitrary model answers. The first byte picks which AI-layer
// labels are asked for; the rest is the answer. Each answer must give one check per label in the
// order asked, each with a score in 0..100, the status that score implies, a non-empty message and
// texts within 1000 characters, or end in the reader's one ValueError for an unreadable score.
// Crashes, hangs and other exceptions are faults.
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/workflow/engine_supervisor.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    QStringList labels;
    int bit = 0;
    for (const EngineDefinition& definition : MasterWritingEngine::DEFINITIONS) {
        if (definition.layer != QStringLiteral("ai")) continue;
        if (data[0] & (1u << (bit++ % 8))) labels.append(definition.label);
    }
    const QString answer = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    QList<EngineCheck> checks;
    try {
        checks = EngineSupervisor::read_scores(answer, labels);
    } catch (const ValueError& error) {
        if (!error.message().startsWith(QStringLiteral("AI 驗收分數無法讀取："))) std::abort();
        return 0;
    }
    if (checks.size() != labels.size()) std::abort();
    for (qsizetype i = 0; i < checks.size(); ++i) {
        const EngineCheck& check = checks[i];
        if (check.label != labels[i] || check.layer != QStringLiteral("ai") || check.key.isEmpty()) std::abort();
        if (check.score < 0 || check.score > 100) std::abort();
        const QString expected = check.score >= 70 ? QStringLiteral("pass") : check.score >= 50 ? QStringLiteral("warning") : QStringLiteral("fail");
        if (check.status != expected) std::abort();
        if (check.message.isEmpty() || text::length(check.message) > EngineSupervisor::MESSAGE_LIMIT) std::abort();
        if (text::length(check.suggestion) > EngineSupervisor::MESSAGE_LIMIT) std::abort();
    }
    return 0;
}
