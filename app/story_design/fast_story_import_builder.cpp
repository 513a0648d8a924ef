/*
 * Builds a story-design proposal from a fast analysis of the book's own chapters, with no model
 * call. Each unit becomes one beat whose purpose is the author's summary or, failing that, its
 * first key sentences; units with neither are skipped with a warning. Key sentences that contain a
 * word from FORESHADOW_CUES become foreshadow candidates, kept unique by case-folded title and
 * stopped at MAX_FORESHADOWS. The style gets only two pooled figures, and every note ends with the
 * source digest as a fingerprint line.
 */
#include "app/story_design/fast_story_import_builder.h"

#include "app/common/errors.h"
#include "app/common/text.h"

#include <QSet>

namespace {

// How many key sentences are joined into a purpose when the unit has no summary.
constexpr qsizetype FAST_PURPOSE_SENTENCES = 4;
// Length, through text::left, of the sentence part of a foreshadow title.
constexpr qsizetype FAST_SHORT_TEXT_CHARS = 38;
const QString FAST_EDGE_PUNCTUATION = QStringLiteral("。！？!?，,；;：:");

// Strips punctuation only at the two ends, so "。突然，他走了！" becomes "突然，他走了" with its inner comma
// kept; a sentence of punctuation alone becomes empty.
QString fast_without_edge_punctuation(const QString& sentence) {
    qsizetype begin = 0;
    qsizetype end = sentence.size();
    while (begin < end && FAST_EDGE_PUNCTUATION.contains(sentence[begin])) ++begin;
    while (end > begin && FAST_EDGE_PUNCTUATION.contains(sentence[end - 1])) --end;
    return sentence.mid(begin, end - begin);
}

// One decimal place through text::round_half_even, used for both style figures.
QString fast_one_decimal_text(double value) { return text::round_half_even(value, 1); }

}  // namespace

OwnWorkStoryProposal FastStoryImportBuilder::build(const ArticleFastAnalysis& analysis) {
    // Any mode other than OWN is refused before anything is built.
    if (analysis.source_mode != ArticleFastAnalysis::OWN)
        throw ValueError(QStringLiteral("快速收錄只支援目前新書自己的文章。"));
    // The trimmed digest feeds both the source key ("fast:" plus digest) and the fingerprint line
    // of every note.
    const QString digest = text::trimmed(analysis.source_digest);
    OwnWorkStoryProposal proposal;
    proposal.source = FastStorySource{analysis.source_label, analysis.source_label, QStringLiteral("fast:") + digest};

    const QString fingerprint_line = QStringLiteral("\n來源指紋：") + digest;
    const QString foreshadow_notes =
        QStringLiteral("Solvane 快速伏筆候選｜未使用 AI\n這是規則比對候選，不代表文章已確定將其作為伏筆。") + fingerprint_line;
    // Case-folded titles across all units, so a candidate whose title differs from an earlier one
    // only in letter case is dropped.
    QSet<QString> candidate_titles;
    // Counts every unit, skipped ones included, so beat order follows unit position: if unit 2 has
    // no purpose, unit 3's beat still gets order 3.
    int number = 0;
    for (const UnitAnalysis& unit : analysis.units) {
        ++number;
        const QString summary = text::trimmed(unit.source_summary);
        QStringList evidence;
        for (const QString& sentence : unit.key_evidence) {
            const QString trimmed = text::trimmed(sentence);
            if (!trimmed.isEmpty()) evidence << trimmed;
        }
        // A summary always wins; with no summary and six key sentences, the first four are joined
        // by "；".
        const QString purpose = !summary.isEmpty() ? summary : evidence.mid(0, FAST_PURPOSE_SENTENCES).join(QStringLiteral("；"));
        if (purpose.isEmpty()) {
            proposal.warnings << unit.title + QStringLiteral(" 沒有摘要或可確認事件，未建立大綱候選。");
            continue;
        }
        QStringList names;
        for (const auto& [name, count] : unit.known_entities) {
            const QString trimmed = text::trimmed(name);
            if (!trimmed.isEmpty()) names << trimmed;
        }
        const QString related = names.join(QStringLiteral("、"));
        const QString chapter = text::trimmed(unit.title);

        PlotBeat::Init beat;
        // A blank unit title falls back to a numbered event title built from the unit position.
        beat.title = chapter.isEmpty() ? QStringLiteral("第 %1 個章節事件").arg(number) : chapter;
        beat.chapter_ref = chapter;
        beat.purpose = purpose;
        beat.related_entities = related;
        // The notes record which source gave the purpose, so the author knows whether it still
        // needs checking.
        beat.notes = QStringLiteral("Solvane 快速收錄｜未使用 AI\n依據：") +
                     (!summary.isEmpty() ? QStringLiteral("作者已填章節摘要")
                                         : QStringLiteral("由規則引擎抽取正文事件句，仍需作者確認")) +
                     fingerprint_line;
        beat.order = number;
        proposal.beats << PlotBeat(std::move(beat));

        for (const QString& sentence : evidence) {
            // The cap is checked before each sentence, so once it is reached later units still get
            // beats but no candidates.
            if (proposal.foreshadows.size() >= MAX_FORESHADOWS) break;
            QStringList cues;
            // Clue words are gathered in FORESHADOW_CUES order; a sentence that holds none is not
            // a candidate.
            for (const QString& cue : FORESHADOW_CUES)
                if (sentence.contains(cue)) cues << cue;
            if (cues.isEmpty()) continue;
            const QString title =
                unit.title + QStringLiteral("｜") + text::left(fast_without_edge_punctuation(sentence), FAST_SHORT_TEXT_CHARS);
            const QString folded = text::case_fold(title);
            if (candidate_titles.contains(folded)) continue;
            candidate_titles.insert(folded);

            ForeshadowItem::Init item;
            item.title = title;
            item.setup = sentence;
            item.planted_chapter = chapter;
            item.clues = QStringLiteral("規則偵測詞：") + cues.join(QStringLiteral("、"));
            item.payoff_plan = QStringLiteral("尚未確定，請作者確認是否為伏筆以及預計回收方式。");
            item.related_entities = related;
            item.notes = foreshadow_notes;
            item.status = ForeshadowItem::PLANTED;
            item.importance = 2;
            proposal.foreshadows << ForeshadowItem(std::move(item));
        }
    }

    // Added whenever the candidate count has reached MAX_FORESHADOWS.
    if (proposal.foreshadows.size() >= MAX_FORESHADOWS)
        proposal.warnings << QStringLiteral("伏筆候選已達 30 筆安全上限，其餘伏筆候選未加入預覽。");
    if (proposal.beats.isEmpty()) proposal.warnings << QStringLiteral("沒有找到可安全快速收錄的章節摘要或事件證據。");
    if (proposal.foreshadows.isEmpty()) proposal.warnings << QStringLiteral("沒有比對到含明確線索詞的伏筆候選。");

    // The figures pool every unit, including those that produced no beat.
    qint64 sentences = 0;
    double weighted_length = 0.0;
    qint64 dialogue = 0;
    qint64 characters = 0;
    for (const UnitAnalysis& unit : analysis.units) {
        sentences += unit.sentences;
        // Average times count restores each unit's total: units of 10 sentences averaging 20 and
        // 30 averaging 12 give (200 + 360) / 40 = 14.0, not the plain mean 16.
        weighted_length += unit.average_sentence_length * double(unit.sentences);
        dialogue += unit.dialogue_characters;
        characters += unit.characters;
    }
    StyleProfile::Init style;
    // With no sentences the rhythm stays empty rather than dividing by zero; the dialogue share is
    // guarded the same way.
    if (sentences > 0)
        style.sentence_rhythm = QStringLiteral("規則統計：平均句長約 ") + fast_one_decimal_text(weighted_length / double(sentences)) +
                                QStringLiteral(" 字，共分析 ") + QString::number(sentences) + QStringLiteral(" 句。");
    if (characters > 0)
        style.dialogue_style = QStringLiteral("規則統計：對話文字比例約 ") +
                               fast_one_decimal_text(double(dialogue) / double(characters) * 100.0) + QStringLiteral("%。");
    proposal.style = StyleProfile(std::move(style));
    return proposal;
}
