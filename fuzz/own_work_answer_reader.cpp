// The style analysis over arbitrary model answers: the input is both answers (the first and the
// repaired one) and the analysed text, so the reader, the repair prompt and the rule fallback all
// see it. Every answer must end in an analysis whose texts and lists keep their limits, whose
// confidences are labels, and which makes a valid article database entry; crashes, hangs and
// exceptions are faults.
#include "app/common/text.h"
#include "app/style_library/own_work_style_analyzer.h"
#include "fuzz/echo_provider.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Trimmed before it was cut: no white space at its start, at most `limit` characters.
void check_text(const QString& value, qsizetype limit) {
    if (text::length(value) > limit || text::trimmed_left(value) != value) std::abort();
}

void check_list(const QStringList& items, qsizetype max_items) {
    if (items.size() > max_items) std::abort();
    for (const QString& item : items) {
        check_text(item, OwnWorkAnalysis::MAX_ITEM_CHARS);
        if (item.isEmpty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    OwnWorkSource source;
    source.author = QStringLiteral("自己");
    source.book_title = QStringLiteral("北境");
    source.scope_label = QStringLiteral("序章");
    source.source_key = QStringLiteral("0123456789abcdef01234567");
    source.analysis_text = text::left(input, OwnWorkStyleAnalyzer::MAX_ANALYSIS_CHARS);
    source.excerpt = text::left(input, OwnWorkStyleAnalyzer::MAX_EXCERPT_CHARS);

    const OwnWorkAnalysis analysis = OwnWorkStyleAnalyzer(std::make_shared<EchoProvider>(input)).analyze(source);
    if (!(analysis.source == source)) std::abort();
    for (const QString* section : {&analysis.narrative_style, &analysis.prose, &analysis.rhythm, &analysis.dialogue,
                                   &analysis.imagery})
        check_text(*section, OwnWorkAnalysis::MAX_SECTION_CHARS);
    if (analysis.foreshadowing.size() > OwnWorkAnalysis::MAX_FORESHADOWS) std::abort();
    for (const OwnWorkForeshadowCandidate& candidate : analysis.foreshadowing) {
        check_text(candidate.clue, 300);
        check_text(candidate.evidence_summary, 1000);
        check_text(candidate.possible_payoff, 1000);
        if (!OwnWorkAnalysis::CONFIDENCE_LABELS.contains(candidate.confidence)) std::abort();
    }
    check_list(analysis.strengths, OwnWorkAnalysis::MAX_LIST_ITEMS);
    check_list(analysis.cautions, OwnWorkAnalysis::MAX_LIST_ITEMS);
    check_list(analysis.reusable_rules, OwnWorkAnalysis::MAX_RULES);
    if (analysis.preview_text().isEmpty()) std::abort();
    const StyleReference entry = analysis.to_reference();  // a ValueError here escapes: a fault
    if (text::length(entry.style_traits) > OwnWorkAnalysis::MAX_REFERENCE_CHARS) std::abort();
    return 0;
}
