/*
 * Connects stored article entries to the AI style analysis. entry_source cuts an analysis source
 * from one entry's article, with_analysis writes a finished analysis into a copy of that entry,
 * and find_by_source_key locates an earlier own-work entry by its key. The three functions share
 * no state and need no call order.
 */
#include "app/style_library/own_work_entry_analysis.h"

#include "app/common/hashing.h"
#include "app/common/text.h"

namespace own_work_entry {

namespace {

// Two parts of one craft card: the ones that are not empty, joined by a line break.
QString entry_card_parts(const QString& first, const QString& second) {
    // With both parts empty the card is an empty string; with only one part, that part stands
    // alone without a line break.
    QStringList parts;
    for (const QString& part : {first, second})
        if (!part.isEmpty()) parts.append(part);
    return parts.join(QLatin1Char('\n'));
}

}  // namespace

OwnWorkSource entry_source(const StyleReference& entry) {
    OwnWorkSource source;
    source.author = entry.author;
    source.book_title = entry.book_title;
    source.genre = entry.genre;
    source.scope_label = ENTRY_SCOPE_LABEL;
    source.source_key = entry.source_key.isEmpty() ? entry.reference_id : entry.source_key;
    // The digest is taken over the whole article while the analysed text is cut, so two articles
    // that agree in their first 80,000 characters still get different digests.
    source.source_digest = sha256_hex(entry.article_text);
    source.analysis_text = text::left(entry.article_text, OwnWorkStyleAnalyzer::MAX_ANALYSIS_CHARS);
    source.excerpt = text::left(entry.article_text, OwnWorkStyleAnalyzer::MAX_EXCERPT_CHARS);
    source.chapter_count = 1;
    source.character_count = text::length(entry.article_text);
    return source;
}

StyleReference with_analysis(const StyleReference& entry, const OwnWorkAnalysis& analysis, bool enabled) {
    StyleReference::Init init = entry;
    init.style_traits = analysis._reference_text();
    init.craft_analysis = {
        {QStringLiteral("foreshadow"), analysis._foreshadowing_text()},
        {QStringLiteral("narration"), entry_card_parts(analysis.narrative_style, analysis.rhythm)},
        {QStringLiteral("hook"), analysis.rhythm},
        {QStringLiteral("style"), entry_card_parts(analysis.prose, analysis.imagery)},
        {QStringLiteral("character"),
         entry_card_parts(analysis.dialogue, OwnWorkAnalysis::_list_text(analysis.reusable_rules))},
    };
    init.enabled = enabled;
    // The old notes lose trailing whitespace before the line break and the note. The joined text
    // is then trimmed, so an entry with empty notes ends up with the note alone, and the cut keeps
    // the start.
    init.notes = text::left(text::trimmed(text::trimmed_right(entry.notes) + QLatin1Char('\n') + ANALYSED_NOTE),
                            StyleReference::MAX_NOTES);
    init.source_key.clear();
    init.updated_at.clear();  // made now by the record
    return StyleReference(std::move(init));
}

qsizetype find_by_source_key(const QList<StyleReference>& entries, const QString& source_key) {
    if (source_key.isEmpty()) return -1;
    // Matching is a substring test on the source text, so an entry whose source merely contains
    // the key also matches; an empty key returns -1 before the scan.
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (entries[i].source.contains(source_key)) return i;
    return -1;
}

}  // namespace own_work_entry
