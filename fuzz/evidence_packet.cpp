// The book context of a fuzzed request over a small book: the first byte picks the mode, the
// second the compute, the rest is the request as UTF-8. Crashes, hangs and exceptions are faults,
// and so is a context that breaks its own rules: the dispatch head, the status line, a packet
// within its limit (plus the reminder) whose counted length is its length.
#include "app/common/text.h"
#include "app/novel_ai/context/ai_task_orchestrator.h"
#include "app/novel_ai/context/novel_context_builder.h"
#include "app/novel_ai/context/novel_evidence_packet_builder.h"
#include "fuzz/context_book.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NovelContextBuilder builder(fuzz_context_book());
    static AITaskOrchestrator orchestrator;
    static const QStringList modes = {"brainstorm", "plot",   "continue", "rewrite", "character", "item",
                                      "faction",    "location", "link",   "consistency", "outline", "unknown"};
    static const QStringList computes = {"auto", "low", "medium", "high", "other"};
    if (size < 2) return 0;
    const QString mode = modes[data[0] % modes.size()];
    const QString compute = computes[data[1] % computes.size()];
    const QString request = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    const QString chapter = (data[0] & 0x80) ? QStringLiteral("c1") : QString();
    const auto [context, dispatch] = orchestrator.build_context(builder, request, mode, chapter, compute);
    const EvidencePacket& packet = *orchestrator.last_evidence_packet();
    if (!context.startsWith(QStringLiteral("【AI 智慧調度】\n算力配置：") + dispatch.profile_key() + QLatin1Char('\n')))
        std::abort();
    if (!context.endsWith(packet.text()) || packet.packet_chars() != text::length(packet.text())) std::abort();
    if (!packet.text().startsWith(QStringLiteral("【本章必要資料／證據包】"))) std::abort();
    const qsizetype reminder = 2 + text::length(NovelEvidencePacketBuilder::CUT_REMINDER);
    if (packet.packet_chars() > dispatch.context_limit() + reminder) std::abort();
    if (!packet.status_summary().startsWith(QStringLiteral("證據包 ") + text::with_thousands(packet.packet_chars()) +
                                            QStringLiteral(" 字｜來源縮減約 ")))
        std::abort();
    return 0;
}
