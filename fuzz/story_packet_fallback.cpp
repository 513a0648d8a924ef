// The rule-built proposal that the AI story analysis falls back on, drawn from any text taken as an
// evidence packet: crashes, hangs, untitled or misnumbered beats and a style of more figures than
// allowed are faults.
#include "app/common/text.h"
#include "app/story_design/own_work_story_analyzer.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString packet = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const OwnWorkStoryProposal proposal = OwnWorkStoryAnalyzer::fallback_proposal(OwnWorkSource(), packet);
    if (proposal.beats.size() > OwnWorkStoryAnalyzer::MAX_RECORDS || !proposal.foreshadows.isEmpty()) std::abort();
    int previous = 0;
    for (const PlotBeat& beat : proposal.beats) {
        if (beat.title.isEmpty() || text::length(beat.title) > 200 || beat.chapter_ref != beat.title) std::abort();
        if (beat.order <= previous || beat.order > OwnWorkStoryAnalyzer::MAX_RECORDS || beat.purpose.isEmpty()) std::abort();
        previous = beat.order;
    }
    if (!proposal.blueprint.to_context().isEmpty() || proposal.warnings.size() != 2) std::abort();
    const QString& rhythm = proposal.style.sentence_rhythm;
    if (!rhythm.isEmpty() && (!rhythm.startsWith(QStringLiteral("各章平均句長約 ")) || rhythm.count(QStringLiteral("、")) > 19))
        std::abort();
    if (!proposal.style.dialogue_style.isEmpty() && !proposal.style.dialogue_style.endsWith(QLatin1Char('%'))) std::abort();
    return 0;
}
