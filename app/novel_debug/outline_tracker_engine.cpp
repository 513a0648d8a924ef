/*
 * Measures how far each plot beat of the story design is carried out in its target chapter.
 * analyze() sorts the beats by order and then by title, and resolves each beat's chapter
 * reference. It gives every distinct token of the mapped beats one id in BeatTokens, and scans
 * each target chapter once, through ChapterEvidence, for the tokens of all beats on it. Each
 * beat's track then gets its matched fields, evidence snippets and landing score. review() sets
 * each track's health and next action and adds issues, review_sequence() warns when mapped beats
 * go backwards through the chapters, and list_unmapped() reports chapters that have content but no
 * beat.
 */
#include "app/novel_debug/outline_tracker_engine.h"

#include "app/common/text.h"
#include "app/common/token_scanner.h"
#include "app/novel_debug/diagnostic_text.h"
#include "app/novel_debug/tracker_rules.h"

#include <QSet>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

namespace {

// n ÷ d rounded to the nearest whole number, halves to the even one (n ≥ 0, d > 0).
int divide_half_even(int n, int d) {
    // Examples: 90 ÷ 4 gives q = 22 and r2 = 4 = d with q even, so the result is 22; 30 ÷ 4 gives
    // q = 7 and r2 = 4 with q odd, so the result is 8.
    const int q = n / d;
    const int r2 = 2 * (n % d);
    return r2 > d || (r2 == d && q % 2 == 1) ? q + 1 : q;
}

// One beat on its way through the analysis.
struct BeatWork {
    // Points into story_design.beats, which lives longer than the analysis.
    const PlotBeat* beat = nullptr;
    // Set only when the beat's reference resolves; only such beats get token ids and are scanned.
    std::optional<TrackerChapter> chapter;
    std::vector<int> title_words;                // word ids of the title's tokens, in token order
    // Index f matches FIELD_LABELS[f]; gather_evidence() relies on that pairing.
    std::vector<std::vector<int>> field_words;   // the same for each planned field, FIELD_LABELS order
};

// The tokens of every mapped beat, each distinct token once, so that one scanner finds them all.
class BeatTokens {
public:
    // Ids are dense from 0 in first-seen order, so words_[id] is the token and the seen vector can
    // be sized to words_.size(). A repeated token gets its first id back.
    std::vector<int> add(const QStringList& tokens) {
        std::vector<int> ids;
        for (const QString& token : tokens) {
            auto [it, added] = id_of_.try_emplace(token, int(words_.size()));
            if (added) words_.append(token);
            ids.push_back(it->second);
        }
        return ids;
    }
    const QStringList& words() const { return words_; }

private:
    QStringList words_;
    std::unordered_map<QString, int> id_of_;
};

// One target chapter as the evidence search sees it: which of the tokens of the beats on it its
// title, summary, notes and content hold (one scan for all those beats, with a scanner of their
// tokens only) and, made when a snippet is first needed, the text with its white-space runs
// collapsed.
class ChapterEvidence {
public:
    // Builds a scanner from this chapter's words only. Each occurrence's local token index is
    // mapped back through word_ids to its global id, which is then stamped with this chapter's
    // position. Positions start at 1 and seen_ starts at 0, and each chapter has its own position,
    // so a stamp left by another chapter never matches here and seen_ need not be cleared between
    // chapters.
    ChapterEvidence(const Chapter& chapter, int position, const std::vector<int>& word_ids, const BeatTokens& tokens,
                    std::vector<int>& seen, std::vector<TokenScanner::Occurrence>& buffer)
        : source_(chapter.title + u'\n' + chapter.summary + u'\n' + chapter.notes + u'\n' + chapter.content),
          position_(position), seen_(seen), has_content_(is_non_blank(chapter.content)) {
        QStringList words;
        words.reserve(qsizetype(word_ids.size()));
        for (const int id : word_ids) words.append(tokens.words()[id]);
        TokenScanner(words).occurrences(source_, buffer);
        // The buffer is shared across chapters so that its storage is reused.
        for (const TokenScanner::Occurrence& o : buffer) seen_[std::size_t(word_ids[std::size_t(o.token)])] = position;
    }

    bool has_content() const { return has_content_; }
    // The first of the tokens that the chapter holds, or nothing.
    std::optional<int> matched(const std::vector<int>& ids) const {
        // Returns the first id, in the given order, that carries this chapter's stamp, so a
        // snippet is built around the field's earliest token that the chapter holds.
        for (const int id : ids)
            if (seen_[std::size_t(id)] == position_) return id;
        return std::nullopt;
    }
    const QString& collapsed_source() {
        // The text is collapsed only when a snippet is first needed; the isNull() test works
        // because a collapsed text is never null.
        if (collapsed_.isNull()) collapsed_ = diagnostic_text::collapse_white_space(source_);
        return collapsed_;
    }

private:
    QString source_;
    int position_;
    std::vector<int>& seen_;  // per token: the position of the last chapter that holds it
    bool has_content_;
    QString collapsed_;  // null until made (a collapsed text is never null)
};

// An issue with a beat id targets that plot beat; an empty beat id leaves the target type empty.
NovelIssue beat_issue(const QString& severity, const QString& category, const QString& location,
                      const QString& message, const QString& suggestion, const QString& chapter_id,
                      const QString& beat_id) {
    return NovelIssue({.severity = severity,
                       .category = category,
                       .location = location,
                       .message = message,
                       .suggestion = suggestion,
                       .chapter_id = chapter_id,
                       .target_type = beat_id.isEmpty() ? QString() : NovelIssue::TARGET_PLOT_BEAT,
                       .target_id = beat_id});
}

// A title match only adds the title label. A field counts toward the score only when it is planned
// (non-blank in the beat), and each matched field adds at most one snippet, skipping duplicates. A
// beat with no planned field still scores 20, or 30 when the chapter has content.
void gather_evidence(OutlineBeatTrack& track, const BeatWork& w, const BeatTokens& tokens, ChapterEvidence& chapter) {
    if (chapter.matched(w.title_words)) track.matched_fields.append(OutlineTrackerEngine::TITLE_LABEL);
    int planned = 0;
    int matched = 0;
    for (std::size_t f = 0; f < OutlineTrackerEngine::FIELD_LABELS.size(); ++f) {
        const auto& field = OutlineTrackerEngine::FIELD_LABELS[f];
        if (!is_non_blank(w.beat->*field.member)) continue;
        ++planned;
        const std::optional<int> word = chapter.matched(w.field_words[f]);
        if (!word) continue;
        ++matched;
        track.matched_fields.append(field.label);
        const QString snippet = OutlineTrackerEngine::snippet(chapter.collapsed_source(), tokens.words()[*word]);
        if (!snippet.isEmpty() && !track.evidence.contains(snippet)) track.evidence.append(snippet);
    }
    track.score = OutlineTrackerEngine::landing_score(planned, matched, chapter.has_content());
}

// Sets the health word and next action and adds the track's issues.
void review(OutlineBeatTrack& track, const PlotBeat& beat, const std::optional<TrackerChapter>& chapter,
            int chapter_count, QList<NovelIssue>& issues) {
    // The checks run in a fixed order: no reference, unresolved chapter, empty content, incomplete
    // plan, then evidence. The first check that applies sets the verdict and ends the review.
    const auto verdict = [&](const char16_t* health, const char16_t* action) {
        track.health = QString::fromUtf16(health);
        track.next_action = QString::fromUtf16(action);
    };
    const QString& title = track.title;
    if (!is_non_blank(beat.chapter_ref)) {
        verdict(u"未指定章節", u"指定要落實此節點的目標章節");
        // When the book has no chapters, an unassigned beat gets its verdict but no issue.
        if (chapter_count > 0)
            issues.append(beat_issue(NovelIssue::INFO, QStringLiteral("一致性：大綱對應"), title,
                                     QStringLiteral("大綱節點「%1」尚未指定目標章節。").arg(title),
                                     QStringLiteral("指定現有章節，才能追蹤目的、衝突、轉折與結果是否落實。"),
                                     QString(), track.beat_id));
        return;
    }
    // A reference that resolves to no chapter gets a verdict and no issue.
    if (!chapter) return verdict(u"章節不存在", u"修正目標章節名稱或編號");
    const Chapter& c = *chapter->chapter;
    if (!is_non_blank(c.content)) {
        verdict(u"等待正文", u"依節點目的撰寫正文，再重新分析");
        issues.append(beat_issue(NovelIssue::INFO, QStringLiteral("一致性：大綱落地"), c.title,
                                 QStringLiteral("大綱節點「%1」已對應本章，但正文仍是空白。").arg(title),
                                 QStringLiteral("依目的、衝突與預計結果完成正文後重新分析。"), c.chapter_id,
                                 track.beat_id));
        return;
    }
    // Both purpose and outcome must be planned before the evidence is judged; the score keeps its
    // computed value.
    if (!is_non_blank(beat.purpose) || !is_non_blank(beat.outcome))
        return verdict(u"規劃不完整", u"至少補上節點目的與預計結果");
    const bool core_evidence = std::any_of(track.matched_fields.cbegin(), track.matched_fields.cend(),
                                           [](const QString& l) { return OutlineTrackerEngine::CORE_LABELS.contains(l); });
    if (!core_evidence) {
        verdict(u"正文佐證不足", u"人工確認正文是否用不同說法落實節點");
        issues.append(beat_issue(
            NovelIssue::INFO, QStringLiteral("一致性：大綱落地"), c.title,
            QStringLiteral("大綱節點「%1」已對應本章，但未找到目的、衝突、轉折或結果的直接文字佐證。").arg(title),
            QStringLiteral("先人工確認是否為同義改寫；若確實偏離，調整正文或更新大綱。"), c.chapter_id, track.beat_id));
    } else if (track.score < 75) {
        // With core evidence, a score under 75 means partial. For example, with content and 4
        // planned fields, 2 matched give 20+10+30+20 = 80 (good), but 1 matched gives 20+10+30+10
        // = 70 (partial).
        verdict(u"部分落實", u"檢查尚未找到佐證的規劃欄位");
    } else {
        verdict(u"落實良好", u"確認章末狀態能銜接下一個大綱節點");
    }
    // The summary issue does not depend on the verdict; any beat that reaches this point with a
    // blank chapter summary raises it.
    if (!is_non_blank(c.summary))
        issues.append(beat_issue(NovelIssue::INFO, QStringLiteral("一致性：章節摘要"), c.title,
                                 QStringLiteral("本章已對應大綱節點「%1」，但尚未填寫章節摘要。").arg(title),
                                 QStringLiteral("補上事件、角色變化與結果，方便大綱和 AI 理解後續銜接。"),
                                 c.chapter_id, QString()));
}

// A warning for each mapped beat whose chapter comes before the previous mapped beat's.
void review_sequence(const std::vector<const BeatWork*>& mapped, QList<NovelIssue>& issues) {
    // mapped follows the sorted beat order, and each beat is compared only with the mapped beat
    // just before it. For example, orders 1, 2 and 3 on chapters 5, 3 and 4 give one warning, for
    // order 2.
    const BeatWork* previous = nullptr;
    for (const BeatWork* w : mapped) {
        if (previous && w->chapter->position < previous->chapter->position) {
            const PlotBeat& beat = *w->beat;
            const PlotBeat& before = *previous->beat;
            issues.append(beat_issue(
                NovelIssue::WARNING, QStringLiteral("一致性：大綱順序"), w->chapter->chapter->title,
                QStringLiteral("節點順序 ") + QString::number(beat.order) + QStringLiteral("「") + beat.title +
                    QStringLiteral("」對應的章節，早於順序 ") + QString::number(before.order) + QStringLiteral("「") +
                    before.title + QStringLiteral("」的目標章節。"),
                QStringLiteral("確認是倒敘安排，或修正節點順序與目標章節。"), w->chapter->chapter->chapter_id,
                beat.beat_id));
        }
        previous = w;
    }
}

// Unmapped chapters are listed in book order, numbered from 1. Only those whose trimmed content
// reaches SUBSTANTIAL_CONTENT are counted, and the first NAMED_UNMAPPED_CHAPTERS of them are named
// in the issue.
void list_unmapped(const NovelDocument& document, const QSet<QString>& mapped, OutlineTrackerResult& result) {
    QStringList named;
    int substantial = 0;
    for (int i = 0; i < document.chapters.size(); ++i) {
        const Chapter& c = document.chapters[i];
        if (mapped.contains(c.chapter_id)) continue;
        result.unmapped_chapters.append({i + 1, c.chapter_id, c.title});
        if (text::length(text::trimmed_view(c.content)) < OutlineTrackerEngine::SUBSTANTIAL_CONTENT) continue;
        ++substantial;
        if (named.size() < OutlineTrackerEngine::NAMED_UNMAPPED_CHAPTERS)
            named << QStringLiteral("第 ") + QString::number(i + 1) + QStringLiteral(" 章《") + c.title + QStringLiteral("》");
    }
    if (substantial == 0) return;
    QString names = named.join(u'、');
    // When more substantial chapters exist than are named, the total count is added after the
    // names.
    if (substantial > OutlineTrackerEngine::NAMED_UNMAPPED_CHAPTERS)
        names += QStringLiteral("等 ") + QString::number(substantial) + QStringLiteral(" 章");
    result.issues.append(beat_issue(NovelIssue::INFO, QStringLiteral("一致性：章節目標"), QStringLiteral("未對應大綱的章節"),
                                    QStringLiteral("已有正文但尚未對應大綱節點：") + names + QStringLiteral("。"),
                                    QStringLiteral("確認這些章節是否屬於支線；若需要追蹤，請新增或指定大綱節點。"),
                                    QString(), QString()));
}

}  // namespace

// planned is clamped to 0..4 and matched to at most that. The score is 20, plus 10 for content,
// plus up to 30 for planned fields, plus up to 40 for the matched share, capped at 100. For
// example, 3 planned and 2 matched with content give 20+10+22+27 = 79.
int OutlineTrackerEngine::landing_score(int planned, int matched, bool has_content) {
    const int p = std::min(4, std::max(0, planned));
    // t is at least 1, so the matched share never divides by zero when nothing is planned.
    const int t = std::max(1, p);
    const int e = std::min(t, std::max(0, matched));
    const int score = 20 + (has_content ? 10 : 0) + divide_half_even(30 * p, 4) + divide_half_even(40 * e, t);
    return std::min(100, score);
}

QString OutlineTrackerEngine::snippet(const QString& collapsed_source, const QString& token) {
    const qsizetype found = collapsed_source.indexOf(token);
    // An empty token would be found at index 0, so it is rejected explicitly.
    if (token.isEmpty() || found < 0) return QString();
    const QStringView s(collapsed_source);
    // Walk code points, so that a surrogate pair is never cut.
    qsizetype start = found;
    for (int n = 0; n < SNIPPET_BEFORE && start > 0; ++n)
        start -= (start >= 2 && s[start - 1].isLowSurrogate() && s[start - 2].isHighSurrogate()) ? 2 : 1;
    qsizetype end = found + token.size();
    for (int n = 0; n < SNIPPET_AFTER && end < s.size(); ++n)
        end += (end + 1 < s.size() && s[end].isHighSurrogate() && s[end + 1].isLowSurrogate()) ? 2 : 1;
    QString out;
    // An ellipsis marks only the side where text was cut off.
    if (start > 0) out += u'…';
    out += s.sliced(start, end - start);
    if (end < s.size()) out += u'…';
    return out;
}

QString OutlineBeatTrack::to_context() const {
    // The target is the resolved chapter's title, then the raw reference, then a not-set marker.
    const QString target = !chapter_title.isEmpty() ? chapter_title : !chapter_ref.isEmpty() ? chapter_ref : QStringLiteral("未指定");
    QStringList lines{
        QString::number(order) + QStringLiteral(". ") + title,
        QStringLiteral("幕／篇章：") + (act.isEmpty() ? QStringLiteral("未設定") : act),
        QStringLiteral("目標章節：") + target,
        QStringLiteral("落地指標：") + QString::number(score) + QStringLiteral("%｜判定：") + health,
        QStringLiteral("已規劃欄位：") + (planned_fields.isEmpty() ? QStringLiteral("尚未填寫") : planned_fields.join(u'、')),
        QStringLiteral("找到正文佐證：") + (matched_fields.isEmpty() ? QStringLiteral("尚未找到") : matched_fields.join(u'、')),
        QStringLiteral("下一步：") + next_action};
    // At most four snippets are listed, joined with a full-width bar.
    if (!evidence.isEmpty()) lines << QStringLiteral("佐證節錄：") + evidence.mid(0, 4).join(u'｜');
    return lines.join(u'\n');
}

OutlineTrackerResult OutlineTrackerEngine::analyze(const NovelDocument& document,
                                                   const StoryDesignDocument& story_design) const {
    OutlineTrackerResult result;
    // The index resolves references to chapters. Positions are 1-based: the scan below reads
    // document.chapters[position - 1].
    const TrackerChapterIndex chapters(document);

    QList<const PlotBeat*> sorted;
    for (const PlotBeat& beat : story_design.beats) sorted.append(&beat);
    // Beats with equal order are ordered by code-point comparison of their titles; the stable sort
    // keeps equal titles in their input order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const PlotBeat* a, const PlotBeat* b) {
        if (a->order != b->order) return a->order < b->order;
        return text::compare_code_points(a->title, b->title) < 0;
    });

    BeatTokens tokens;
    std::vector<BeatWork> work;
    std::map<int, std::vector<std::size_t>> beats_on;  // chapter position -> the beats on it
    work.reserve(std::size_t(sorted.size()));
    for (const PlotBeat* beat : sorted) {
        // Unmapped beats stay in work so that indices line up with the tracks, but they get no
        // token ids and are never scanned.
        BeatWork w{beat, resolve_tracker_chapter_reference(chapters, beat->chapter_ref), {}, {}};
        if (w.chapter) {
            w.title_words = tokens.add(tracker_tokens({beat->title}, GENERIC_TOKENS));
            for (const FieldLabel& field : FIELD_LABELS)
                w.field_words.push_back(tokens.add(tracker_tokens({beat->*field.member}, GENERIC_TOKENS)));
            // beats_on is ordered by position, so the chapters are scanned in book order, each
            // only once however many beats target it.
            beats_on[w.chapter->position].push_back(work.size());
        }
        work.push_back(std::move(w));
    }

    // tracks[i] belongs to work[i], and so follows the sorted beat order.
    std::vector<OutlineBeatTrack> tracks(work.size());
    for (std::size_t i = 0; i < work.size(); ++i) {
        const PlotBeat& beat = *work[i].beat;
        OutlineBeatTrack& track = tracks[i];
        track.beat_id = beat.beat_id;
        track.order = beat.order;
        track.act = beat.act;
        track.title = beat.title;
        track.chapter_ref = beat.chapter_ref;
        for (const FieldLabel& field : FIELD_LABELS)
            if (is_non_blank(beat.*field.member)) track.planned_fields.append(field.label);
        if (work[i].chapter) {
            track.chapter_id = work[i].chapter->chapter->chapter_id;
            track.chapter_title = work[i].chapter->chapter->title;
        }
    }

    // Each target chapter is scanned once for the tokens of all beats on it.
    std::vector<int> seen(std::size_t(tokens.words().size()), 0);
    std::vector<TokenScanner::Occurrence> buffer;
    std::vector<int> word_ids;
    // For each chapter, the token ids of all its beats are merged, sorted and made unique, so the
    // scanner looks for each token once.
    for (const auto& [position, on_chapter] : beats_on) {
        word_ids.clear();
        for (const std::size_t i : on_chapter) {
            word_ids.insert(word_ids.end(), work[i].title_words.begin(), work[i].title_words.end());
            for (const std::vector<int>& field : work[i].field_words) word_ids.insert(word_ids.end(), field.begin(), field.end());
        }
        std::sort(word_ids.begin(), word_ids.end());
        word_ids.erase(std::unique(word_ids.begin(), word_ids.end()), word_ids.end());
        // ChapterEvidence stamps seen with this position; gather_evidence() then reads those
        // stamps for each beat on the chapter.
        ChapterEvidence chapter(document.chapters[position - 1], position, word_ids, tokens, seen, buffer);
        for (const std::size_t i : on_chapter) gather_evidence(tracks[i], work[i], tokens, chapter);
    }

    // mapped_ids collects the chapters of resolved beats, for list_unmapped().
    QSet<QString> mapped_ids;
    std::vector<const BeatWork*> mapped;
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (work[i].chapter) {
            mapped_ids.insert(tracks[i].chapter_id);
            mapped.push_back(&work[i]);
        }
        // Every beat is reviewed, mapped or not; the book's chapter count lets review() skip the
        // unassigned-beat issue for a book with no chapters.
        review(tracks[i], *work[i].beat, work[i].chapter, int(document.chapters.size()), result.issues);
        result.tracks.append(std::move(tracks[i]));
    }
    review_sequence(mapped, result.issues);
    // With no beats at all, unmapped chapters are not reported.
    if (!story_design.beats.isEmpty()) list_unmapped(document, mapped_ids, result);
    // The check name is recorded whatever the tracks and issues turned out to be.
    result.checks.append(CHECK);
    return result;
}
