// The two texts built from a finished first-stage result: the preview the author reads and the
// evidence packet the model receives.
#include "app/manuscript_analysis/fast_classification_result.h"

#include "app/common/text.h"

#include <algorithm>

namespace {

// How many existing candidates the packet names as canon, and how much of each piece it quotes.
constexpr int MAX_CANON_NAMES = 200;
// Per candidate line the packet quotes at most the first 3 evidences, each excerpt cut to 180
// characters. Per chapter block it keeps a summary of at most 400 characters, the first 8 key
// sentences and the first 16 event lines.
constexpr int MAX_PACKET_EVIDENCES = 3;
constexpr int MAX_PACKET_EXCERPT_CHARS = 180;
constexpr int MAX_PACKET_SUMMARY_CHARS = 400;
constexpr int MAX_PACKET_KEY_SENTENCES = 8;
constexpr int MAX_PACKET_EVENT_LINES = 16;
// The chapter section is left out unless more than this much room remains, and each chapter's
// block gets a share between the two bounds.
constexpr int CHAPTER_SECTION_RESERVE = 300;
constexpr int MIN_CHAPTER_SECTION_ROOM = 500;
constexpr int MIN_CHAPTER_SHARE = 180;
constexpr int MAX_CHAPTER_SHARE = 1000;

// preview_text treats this value as "no filter". Any other value lists only the candidates whose
// status equals it exactly.
const QString ALL_STATUSES = QStringLiteral("all");

// The rules against invention close every packet, whole, whatever the budget.
const QString LIMITS_SECTION = QStringLiteral(
    "\n\n【限制】\n每個輸出項目必須能對應上方證據；證據不足時放入 warnings，不可自行創造人物、物品、地點或關係。"
    "已確認正典只用來解析名稱與關係，不要在沒有新證據時重複建立。");

// Returns four lines, starting with a blank separator. `number` is the 1-based position in the
// filtered list. Only the first evidence is shown, and a candidate without evidence is marked for
// manual confirmation instead.
QStringList candidate_preview_lines(int number, const ClassificationCandidate& candidate) {
    QStringList lines{
        QString(),
        QString::number(number) + QStringLiteral(". [") + classification_status_label(candidate.status) +
            QStringLiteral("] ") + classification_category_label(candidate.category) + QStringLiteral("：") +
            candidate.name,
        QStringLiteral("   信心：") + candidate.confidence + QStringLiteral("｜出現：") +
            QString::number(candidate.occurrences) + QStringLiteral(" 次"),
    };
    if (candidate.evidences.isEmpty()) {
        lines << QStringLiteral("   證據：無") << QStringLiteral("   原因：需要人工確認");
    } else {
        const ClassificationEvidence& first = candidate.evidences.first();
        lines << QStringLiteral("   證據：") + first.chapter_title + QStringLiteral("｜") + first.excerpt
              << QStringLiteral("   原因：") + first.reason;
    }
    return lines;
}

// Builds one line per candidate to be judged. A candidate with no evidences still gets a line,
// with the evidence field left empty. Its excerpts are joined with a full-width semicolon.
QString candidate_packet_line(const ClassificationCandidate& candidate) {
    QStringList evidences;
    for (const ClassificationEvidence& evidence : candidate.evidences.mid(0, MAX_PACKET_EVIDENCES))
        evidences.append(evidence.chapter_title + QLatin1Char(':') + text::left(evidence.excerpt, MAX_PACKET_EXCERPT_CHARS));
    return QStringLiteral("- ") + classification_category_label(candidate.category) + QStringLiteral("｜") +
           candidate.name + QStringLiteral("｜狀態=") + classification_status_label(candidate.status) +
           QStringLiteral("｜信心=") + candidate.confidence + QStringLiteral("｜證據=") +
           evidences.join(QStringLiteral("；"));
}

// The block holds the heading, the summary if any, the key sentences, and the event header only
// when events exist. The joined block is then cut to `share`, so one long chapter cannot crowd out
// the others. The cut may fall in the middle of a line.
QString chapter_block(const ChapterScan& chapter, qsizetype share) {
    QStringList lines{QStringLiteral("### ") + chapter.chapter_title};
    if (!chapter.summary.isEmpty())
        lines.append(QStringLiteral("摘要：") + text::left(chapter.summary, MAX_PACKET_SUMMARY_CHARS));
    for (const QString& sentence : chapter.key_sentences.mid(0, MAX_PACKET_KEY_SENTENCES))
        lines.append(QStringLiteral("- ") + sentence);
    if (!chapter.event_evidence.isEmpty()) {
        lines.append(QStringLiteral("結構化事件："));
        for (const QString& event : chapter.event_evidence.mid(0, MAX_PACKET_EVENT_LINES))
            lines.append(QStringLiteral("- ") + event);
    }
    return text::left(lines.join(QLatin1Char('\n')), share);
}

}  // namespace

// The header counts come from status_counts() over all candidates, whatever the filter. A status
// with no candidates reads 0 through counts.value.
QString FastClassificationResult::preview_text(const QString& status) const {
    const QMap<QString, int> counts = status_counts();
    QStringList lines{
        QStringLiteral("【第一階段快速掃描】"),
        QStringLiteral("等級 0／1：沒有呼叫 AI，也沒有修改目前新書。"),
        QStringLiteral("來源：") + source_label,
        QStringLiteral("章節：") + QString::number(chapters.size()) + QStringLiteral("｜約 ") +
            text::with_thousands(total_chars()) + QStringLiteral(" 字"),
        QStringLiteral("重新掃描 ") + QString::number(analyzed_chapters) + QStringLiteral(" 章｜沿用快取 ") +
            QString::number(cache_hits) + QStringLiteral(" 章｜") + QString::number(elapsed_seconds, 'f', 3) +
            QStringLiteral(" 秒"),
        QStringLiteral("建議新增 ") + QString::number(counts.value(ClassificationCandidate::NEW)) +
            QStringLiteral("｜既有 ") + QString::number(counts.value(ClassificationCandidate::EXISTING)) +
            QStringLiteral("｜衝突 ") + QString::number(counts.value(ClassificationCandidate::CONFLICT)) +
            QStringLiteral("｜待確認 ") + QString::number(counts.value(ClassificationCandidate::REVIEW)),
        QString(),
    };
    // Holds pointers into `candidates`. They stay valid because this const method never changes
    // the list.
    QList<const ClassificationCandidate*> listed;
    for (const ClassificationCandidate& candidate : candidates)
        if (status == ALL_STATUSES || candidate.status == status) listed.append(&candidate);
    lines.append(QStringLiteral("【分類證據｜顯示 ") + QString::number(listed.size()) + QStringLiteral(" 項】"));
    if (listed.isEmpty()) lines.append(QStringLiteral("沒有符合篩選條件的候選資料。"));
    // Numbering follows the filtered list, so it restarts at 1 under any filter.
    for (qsizetype i = 0; i < listed.size(); ++i) lines.append(candidate_preview_lines(int(i + 1), *listed[i]));
    lines << QString() << QStringLiteral("【下一步】")
          << QStringLiteral("檢查證據後，可啟動第二階段；14B 只會收到精簡證據包。");
    return lines.join(QLatin1Char('\n'));
}

// The packet is built in a fixed order: header, canon names, candidates to judge, an optional
// chapter section, then the rules. The budget is never below MIN_EVIDENCE_BUDGET, whatever the
// caller passes.
QString FastClassificationResult::ai_evidence_text(int max_chars) const {
    const qsizetype budget = std::max(MIN_EVIDENCE_BUDGET, max_chars);
    QString packet = QStringList{
        QStringLiteral("【分析分類證據包】"),
        QStringLiteral("此證據由規則引擎產生。請分類與合併，不可假裝讀過完整小說。"),
        QStringLiteral("來源：") + source_label,
        QStringLiteral("來源指紋：") + source_digest,
        QStringLiteral("章節：") + QString::number(chapters.size()) + QStringLiteral("｜原文約 ") +
            text::with_thousands(total_chars()) + QStringLiteral(" 字"),
        QString(),
        QStringLiteral("【候選資料】"),
    }.join(QLatin1Char('\n'));

    QStringList canon;
    QStringList to_judge;
    // Existing candidates appear only as category:name, and those beyond the first 200 are
    // dropped. Every other status gets a full line with no count limit. Those lines can overrun
    // the budget, which the final cut handles.
    for (const ClassificationCandidate& candidate : candidates) {
        if (candidate.status != ClassificationCandidate::EXISTING) {
            to_judge.append(candidate_packet_line(candidate));
        } else if (canon.size() < MAX_CANON_NAMES) {
            canon.append(classification_category_label(candidate.category) + QLatin1Char(':') + candidate.name);
        }
    }
    packet += QLatin1Char('\n') + (canon.isEmpty() ? QStringLiteral("無") : canon.join(QStringLiteral("、")));
    packet += QStringLiteral("\n\n【需要 AI 判斷的新資料／衝突／關係】\n") +
              (to_judge.isEmpty() ? QStringLiteral("- 無") : to_judge.join(QLatin1Char('\n')));

    // Example: budget 6000 with a 1200-character packet gives room = 6000 − 1200 − 300 = 4500,
    // which is above 500. Ten chapters then each get min(1000, 450) = 450. With 40 chapters,
    // room/40 = 112 is raised to 180, so the blocks can exceed the room and the final cut drops
    // the tail. With no chapters, chapter_count is 1, which avoids dividing by zero.
    const qsizetype room = budget - text::length(packet) - CHAPTER_SECTION_RESERVE;
    if (room > MIN_CHAPTER_SECTION_ROOM) {
        const qsizetype chapter_count = std::max<qsizetype>(1, chapters.size());
        const qsizetype share =
            std::max<qsizetype>(MIN_CHAPTER_SHARE, std::min<qsizetype>(MAX_CHAPTER_SHARE, room / chapter_count));
        QStringList blocks;
        for (const ChapterScan& chapter : chapters) blocks.append(chapter_block(chapter, share));
        packet += QStringLiteral("\n\n【分章重要證據】\n") + blocks.join(QStringLiteral("\n\n"));
    }

    // The rules must reach the model even when the candidate lines fill the budget: cut what stands
    // before them instead.
    const qsizetype room_before_limits = std::max<qsizetype>(0, budget - text::length(LIMITS_SECTION));
    // The result is at most max(budget, length of the rules) characters, and the rules always come
    // last.
    return text::left(packet, room_before_limits) + LIMITS_SECTION;
}
