// Model answers of the AI story analysis: the tolerant reader, then the answer contract. Unreadable
// answers are expected; crashes, hangs and proposals outside the contract's bounds are not.
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/ai_json.h"
#include "app/story_design/own_work_story_analyzer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// True when the status equals the first member of some FORESHADOW_STATUS_LABELS entry; an empty
// table makes every status unknown.
bool fuzz_status_known(const QString& status) {
    return std::any_of(FORESHADOW_STATUS_LABELS.cbegin(), FORESHADOW_STATUS_LABELS.cend(),
                       [&status](const auto& entry) { return entry.first == status; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString answer = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ordered_json object;
    try {
        // Only AIJSONParseError counts as an unreadable answer; any other exception escapes the
        // fuzzer and is reported as a fault.
        object = parse_ai_json_object(answer);
    } catch (const AIJSONParseError&) {
        return 0;
    }
    // A parse that succeeds must give an object, because proposal_from_answer is handed it as one.
    if (!object.is_object()) std::abort();
    OwnWorkSource source;
    source.source_key = QStringLiteral("0123456789abcdef01234567");
    // Every beat's and foreshadow's notes must begin with this marker, the prefix plus the fixed
    // source key.
    const QString marker = OwnWorkStoryAnalyzer::MARKER_PREFIX + source.source_key;
    const OwnWorkStoryProposal proposal = OwnWorkStoryAnalyzer::proposal_from_answer(source, object);
    if (proposal.beats.size() > OwnWorkStoryAnalyzer::MAX_RECORDS ||
        proposal.foreshadows.size() > OwnWorkStoryAnalyzer::MAX_RECORDS)
        std::abort();
    // The model's warnings, then one per dropped record.
    if (proposal.warnings.size() > OwnWorkStoryAnalyzer::MAX_WARNINGS + 2 * OwnWorkStoryAnalyzer::MAX_RECORDS) std::abort();
    // A warning of only white space is a fault, as is an empty one.
    for (const QString& warning : proposal.warnings)
        if (text::trimmed(warning).isEmpty()) std::abort();
    for (const PlotBeat& beat : proposal.beats) {
        if (beat.title.isEmpty() || text::length(beat.title) > 200 || text::length(beat.purpose) > 2000) std::abort();
        // Order must lie in 1..9999, so a missing or zero order is out of bounds.
        if (beat.order < 1 || beat.order > 9999 || !beat.notes.startsWith(marker)) std::abort();
    }
    for (const ForeshadowItem& item : proposal.foreshadows) {
        if (item.title.isEmpty() || text::length(item.title) > 200 || text::length(item.setup) > 2000) std::abort();
        // Importance must lie in 1..5, and the status must be a key of the label table.
        if (item.importance < 1 || item.importance > 5 || !fuzz_status_known(item.status) || !item.notes.startsWith(marker))
            std::abort();
    }
    // The preview renders whatever came through.
    if (proposal.preview_text().isEmpty()) std::abort();
    return 0;
}
