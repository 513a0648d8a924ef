/*
 * Turns per-unit measurements into cache entries and back, and renders two texts from a whole
 * scan: the report shown to the author (evidence_text) and the size-bounded AI packet
 * (ai_evidence_text). The whole-scan figures are recomputed from `units` on every call and are not
 * stored, so both texts always agree with the unit list. The readers in the anonymous namespace
 * give a missing or null cache field its default and throw ValueError naming the key for any other
 * value that cannot be converted. That is how from_dict rejects a damaged entry.
 */
#include "app/story_design/article_fast_analysis.h"

#include "app/common/json_text_list.h"
#include "app/common/errors.h"
#include "app/common/text.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

// Report limits: how many names are shown, how many repeated sentences are shown (each cut to
// FAST_REPORT_REPEAT_CHARS code points), and how many per-unit lines are shown.
constexpr int FAST_REPORT_NAMES = 20;
constexpr int FAST_REPORT_REPEATS = 12;
constexpr qsizetype FAST_REPORT_REPEAT_CHARS = 100;
constexpr int FAST_REPORT_UNITS = 50;
// Packet limits: names listed, the floor of the packet length, room held back beyond the header,
// the clamp range of each unit block's share, the summary cut, and the key sentences per unit.
constexpr int FAST_PACKET_NAMES = 30;
constexpr qint64 FAST_PACKET_MIN_CHARS = 4000;
constexpr qint64 FAST_PACKET_RESERVE = 300;
constexpr qint64 FAST_UNIT_BUDGET_MIN = 220;
constexpr qint64 FAST_UNIT_BUDGET_MAX = 1400;
constexpr qsizetype FAST_PACKET_SUMMARY_CHARS = 500;
constexpr int FAST_PACKET_KEY_SENTENCES = 8;
// The most repeated sentences repeated_sentences() returns; the report prints at most
// FAST_REPORT_REPEATS of them.
constexpr int FAST_MAX_REPEATED = 20;

// Shown in both modes when no known name occurs (the report of an own scan included).
const QString FAST_NO_NAMES_REPORT = QStringLiteral("未比對（外部文章不套用目前新書人物）");
// The packet counterpart of FAST_NO_NAMES_REPORT, used when the name line comes out empty.
const QString FAST_NO_NAMES_PACKET = QStringLiteral("未比對到已建檔人物");
// Appended whole after the unit blocks of every packet; ai_evidence_text subtracts its length
// before it builds the body.
const QString FAST_CLOSING_BLOCK =
    QStringLiteral("【分析限制】\n證據包省略了大量正文；無證據的結局、伏筆或人物動機必須標示為尚未確定。");

// Every cache reader reports a bad field here, so from_dict fails with the key that broke it.
[[noreturn]] void fast_bad_entry(const char* key) {
    throw ValueError(QStringLiteral("快取欄位無法讀取：") + QString::fromUtf8(key));
}

// A missing or null key reads as 0; a present value that json_whole_number rejects throws and is
// never truncated or defaulted.
qint64 fast_whole(const ordered_json& data, const char* key) {
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) return 0;
    const std::optional<qint64> value = json_whole_number(*it);
    if (!value) fast_bad_entry(key);
    return *value;
}

// The same rule as fast_whole, for a fractional value.
double fast_fraction(const ordered_json& data, const char* key) {
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) return 0.0;
    const std::optional<double> value = json_to_float(*it);
    if (!value) fast_bad_entry(key);
    return *value;
}

// Each array item goes through json_to_text; only a present non-array value is refused.
QStringList fast_texts(const ordered_json& data, const char* key) {
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) return {};
    if (!it->is_array()) fast_bad_entry(key);
    QStringList out;
    out.reserve(static_cast<qsizetype>(it->size()));
    for (const ordered_json& item : *it) out.append(json_to_text(item));
    return out;
}

// Keeps the object's stored key order (ordered_json keeps insertion order), so a round trip
// through to_dict gives the list back in its order. A single count that is not a whole number
// fails the whole entry.
NameCounts fast_name_counts(const ordered_json& data, const char* key) {
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) return {};
    if (!it->is_object()) fast_bad_entry(key);
    NameCounts out;
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
        const std::optional<qint64> count = json_whole_number(entry.value());
        if (!count) fast_bad_entry(key);
        out.append({to_q(entry.key()), *count});
    }
    return out;
}

QString fast_one_decimal(double value) { return text::round_half_even(value, 1); }

// "name（count）" or "name（count 次）" items joined by "、".
QString fast_name_line(const NameCounts& names, int limit, const QString& open, const QString& close) {
    // Only the first `limit` pairs are shown, in the order given. An empty list gives an empty
    // string, which each caller replaces with its own "none" text.
    QStringList items;
    for (qsizetype i = 0; i < names.size() && i < limit; ++i)
        items.append(names[i].first + open + QString::number(names[i].second) + close);
    return items.join(QStringLiteral("、"));
}

// One unit's block in the AI packet: a heading, the statistics, every known name in ASCII
// parentheses, the summary cut to 500 code points, and at most 8 key sentences. Nothing is cut to
// the unit budget here; ai_evidence_text cuts the whole block.
QString fast_unit_block(const UnitAnalysis& unit) {
    QStringList lines;
    lines.append(QStringLiteral("### ") + unit.title);
    lines.append(QStringLiteral("統計：") + text::with_thousands(unit.characters) + QStringLiteral(" 字／") +
                 QString::number(unit.sentences) + QStringLiteral(" 句／平均句長 ") +
                 fast_one_decimal(unit.average_sentence_length));
    const QString names = fast_name_line(unit.known_entities, std::numeric_limits<int>::max(), QStringLiteral("("),
                                         QStringLiteral(")"));
    lines.append(QStringLiteral("人物：") + (names.isEmpty() ? QStringLiteral("無") : names));
    if (!unit.source_summary.isEmpty())
        lines.append(QStringLiteral("作者摘要：") + text::left(unit.source_summary, FAST_PACKET_SUMMARY_CHARS));
    if (!unit.key_evidence.isEmpty()) {
        lines.append(QStringLiteral("規則抽取的重要證據："));
        for (qsizetype i = 0; i < unit.key_evidence.size() && i < FAST_PACKET_KEY_SENTENCES; ++i)
            lines.append(QStringLiteral("- ") + unit.key_evidence[i]);
    }
    return lines.join(QLatin1Char('\n'));
}

// Division rounded toward negative infinity, because C++ division truncates toward zero. For -7 /
// 2, q is -3 and the remainder is -1 with mixed signs, so the result is -4; 7 / 2 stays 3. This
// matters when the header leaves negative room.
qint64 fast_floor_div(qint64 a, qint64 b) {
    const qint64 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

ArticleUnit::ArticleUnit(QString unit_id, QString title, QString text, QString summary)
    : unit_id_(std::move(unit_id)), title_(std::move(title)), text_(std::move(text)), summary_(std::move(summary)) {}

// A name listed twice collapses to one key, which keeps its first position and its last count.
ordered_json UnitAnalysis::to_dict() const {
    ordered_json names = ordered_json::object();
    for (const auto& [name, count] : known_entities) names[to_std(name)] = count;
    return ordered_json{
        {"unit_id", to_std(unit_id)},
        {"title", to_std(title)},
        {"digest", to_std(digest)},
        {"characters", characters},
        {"paragraphs", paragraphs},
        {"sentences", sentences},
        {"dialogue_characters", dialogue_characters},
        {"average_sentence_length", average_sentence_length},
        {"repeated_sentences", json_text_array(repeated_sentences)},
        {"known_entities", std::move(names)},
        {"source_summary", to_std(source_summary)},
        {"key_evidence", json_text_array(key_evidence)},
    };
}

// Text fields go through json_text_field and the numeric and list fields through the fast_
// readers, so one bad field throws ValueError and the cache lookup treats the whole entry as
// absent.
UnitAnalysis UnitAnalysis::from_dict(const ordered_json& data) {
    if (!data.is_object()) throw ValueError(QStringLiteral("快取項目不是物件"));
    UnitAnalysis out;
    out.unit_id = json_text_field(data, "unit_id");
    out.title = json_text_field(data, "title");
    out.digest = json_text_field(data, "digest");
    out.characters = fast_whole(data, "characters");
    out.paragraphs = fast_whole(data, "paragraphs");
    out.sentences = fast_whole(data, "sentences");
    out.dialogue_characters = fast_whole(data, "dialogue_characters");
    out.average_sentence_length = fast_fraction(data, "average_sentence_length");
    out.repeated_sentences = fast_texts(data, "repeated_sentences");
    out.known_entities = fast_name_counts(data, "known_entities");
    out.source_summary = json_text_field(data, "source_summary");
    out.key_evidence = fast_texts(data, "key_evidence");
    return out;
}

qint64 ArticleFastAnalysis::characters() const {
    qint64 sum = 0;
    for (const UnitAnalysis& unit : units) sum += unit.characters;
    return sum;
}

qint64 ArticleFastAnalysis::paragraphs() const {
    qint64 sum = 0;
    for (const UnitAnalysis& unit : units) sum += unit.paragraphs;
    return sum;
}

qint64 ArticleFastAnalysis::sentences() const {
    qint64 sum = 0;
    for (const UnitAnalysis& unit : units) sum += unit.sentences;
    return sum;
}

// Example: 300 dialogue characters out of 1,200 give 0.25, which both texts show as 25.0%.
double ArticleFastAnalysis::dialogue_ratio() const {
    const qint64 all = characters();
    if (all == 0) return 0.0;
    qint64 dialogue = 0;
    for (const UnitAnalysis& unit : units) dialogue += unit.dialogue_characters;
    return static_cast<double>(dialogue) / static_cast<double>(all);
}

// `index` maps a name to its slot in `totals`, so each name keeps the position of its first
// appearance across units while its counts add up. Unit one {A:3, B:5} and unit two {A:4} give A
// 7, B 5.
NameCounts ArticleFastAnalysis::known_entities() const {
    NameCounts totals;
    QHash<QString, qsizetype> index;
    for (const UnitAnalysis& unit : units) {
        for (const auto& [name, count] : unit.known_entities) {
            const auto it = index.constFind(name);
            if (it == index.cend()) {
                index.insert(name, totals.size());
                totals.append({name, count});
            } else {
                totals[*it].second += count;
            }
        }
    }
    // The stable sort keeps equal totals in the order of their first appearance.
    std::stable_sort(totals.begin(), totals.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return totals;
}

// Counts units, not occurrences: `seen_here` drops a sentence that one unit lists twice. A
// sentence listed by three units ranks above one listed by two, whatever its count inside each
// unit.
QStringList ArticleFastAnalysis::repeated_sentences() const {
    QList<QPair<QString, qint64>> ranks;
    QHash<QString, qsizetype> index;
    for (const UnitAnalysis& unit : units) {
        QSet<QString> seen_here;
        for (const QString& sentence : unit.repeated_sentences) {
            if (seen_here.contains(sentence)) continue;
            seen_here.insert(sentence);
            const auto it = index.constFind(sentence);
            if (it == index.cend()) {
                index.insert(sentence, ranks.size());
                ranks.append({sentence, 1});
            } else {
                ++ranks[*it].second;
            }
        }
    }
    std::stable_sort(ranks.begin(), ranks.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList out;
    for (qsizetype i = 0; i < ranks.size() && i < FAST_MAX_REPEATED; ++i) out.append(ranks[i].first);
    return out;
}

QString ArticleFastAnalysis::evidence_text() const {
    // The mode changes only the third line. The name section is printed in both modes and shows
    // FAST_NO_NAMES_REPORT whenever no name was counted.
    const bool own = source_mode == OWN;
    QStringList lines{
        QStringLiteral("【快速分析路線】"),
        QStringLiteral("等級 0／1：資料統計與規則比對，全程沒有呼叫 AI。"),
        own ? QStringLiteral("自己的文章｜可比對目前新書人物，但本次只預覽、不修改正式資料")
            : QStringLiteral("外部文章｜只產生統計與風格證據，不會收入目前新書設定"),
        QString(),
        QStringLiteral("【整體統計】"),
        QStringLiteral("來源：") + source_label,
        QStringLiteral("章／區段：") + QString::number(units.size()),
        QStringLiteral("有效字數：") + text::with_thousands(characters()),
        QStringLiteral("段落：") + text::with_thousands(paragraphs()),
        QStringLiteral("句數：") + text::with_thousands(sentences()),
        QStringLiteral("對話文字比例：約 ") + fast_one_decimal(dialogue_ratio() * 100.0) + QStringLiteral("%"),
        QStringLiteral("本次重新分析：") + QString::number(analyzed_units) + QStringLiteral("；沿用快取：") +
            QString::number(cache_hits),
        QStringLiteral("完成時間：") + text::round_half_even(elapsed_seconds, 3) + QStringLiteral(" 秒"),
        QString(),
        QStringLiteral("【目前新書人物出現次數】"),
    };
    const QString names =
        fast_name_line(known_entities(), FAST_REPORT_NAMES, QStringLiteral("（"), QStringLiteral("）"));
    lines.append(names.isEmpty() ? FAST_NO_NAMES_REPORT : names);

    lines.append(QString());
    lines.append(QStringLiteral("【疑似重複句】"));
    // Up to 20 sentences come back, but only the first 12 are printed, each cut to 100 code
    // points.
    const QStringList repeats = repeated_sentences();
    if (repeats.isEmpty()) lines.append(QStringLiteral("- 未發現明顯的完整重複句"));
    for (qsizetype i = 0; i < repeats.size() && i < FAST_REPORT_REPEATS; ++i)
        lines.append(QStringLiteral("- ") + text::left(repeats[i], FAST_REPORT_REPEAT_CHARS));

    lines.append(QString());
    lines.append(QStringLiteral("【分章／區段統計】"));
    if (units.isEmpty()) lines.append(QStringLiteral("- 無"));
    // Only the first 50 units get a line; the overall figures above still cover every unit.
    for (qsizetype i = 0; i < units.size() && i < FAST_REPORT_UNITS; ++i) {
        const UnitAnalysis& unit = units[i];
        lines.append(QStringLiteral("- ") + unit.title + QStringLiteral("：") + text::with_thousands(unit.characters) +
                     QStringLiteral(" 字、") + QString::number(unit.sentences) + QStringLiteral(" 句、平均句長 ") +
                     fast_one_decimal(unit.average_sentence_length));
    }

    lines.append(QString());
    lines.append(QStringLiteral("【下一步】"));
    lines.append(QStringLiteral("可把這份精簡證據交給 AI 深度分析，不必再次塞入整篇文章。"));
    // The reminder block appears only when the scan left warnings.
    if (!warnings.isEmpty()) {
        lines.append(QString());
        lines.append(QStringLiteral("【提醒】"));
        for (const QString& warning : warnings) lines.append(QStringLiteral("- ") + warning);
    }
    return lines.join(QLatin1Char('\n'));
}

QString ArticleFastAnalysis::ai_evidence_text(qint64 max_chars) const {
    // A max_chars below 4000, including zero or a negative value, is raised to 4000.
    const qint64 limit = std::max(max_chars, FAST_PACKET_MIN_CHARS);
    const QString names =
        fast_name_line(known_entities(), FAST_PACKET_NAMES, QStringLiteral("（"), QStringLiteral(" 次）"));
    const QString header = QStringList{
        QStringLiteral("【任務路線】"),
        QStringLiteral("本資料由等級 0／1 規則引擎整理，請只根據證據分析，不可假裝讀過完整正文。"),
        QStringLiteral("來源：") + source_label,
        QStringLiteral("來源指紋：") + source_digest,
        QStringLiteral("範圍：") + QString::number(units.size()) + QStringLiteral(" 章／區段，共 ") +
            text::with_thousands(characters()) + QStringLiteral(" 字"),
        QStringLiteral("對話比例：約 ") + fast_one_decimal(dialogue_ratio() * 100.0) + QStringLiteral("%"),
        QStringLiteral("已建檔人物：") + (names.isEmpty() ? FAST_NO_NAMES_PACKET : names),
        QString(),
        QStringLiteral("【分章證據】"),
    }.join(QLatin1Char('\n'));

    // `room` is what remains for all unit blocks after the header and the 300 reserve, and each
    // unit gets an equal share clamped to 220..1400. With a 24,000 limit and a 400-character
    // header, room is 23,300: 10 units get 1,400 each (clamped from 2,330), 100 units get 233, and
    // 200 units get 220 (raised from 116). max(1, size) keeps an empty unit list from dividing by
    // zero.
    const qint64 room = limit - text::length(header) - FAST_PACKET_RESERVE;
    const qint64 budget = std::clamp(fast_floor_div(room, std::max<qint64>(1, units.size())), FAST_UNIT_BUDGET_MIN,
                                     FAST_UNIT_BUDGET_MAX);
    // Built only as far as the limit can use: a book of thousands of units never builds them all.
    const QString closing = QStringLiteral("\n\n") + FAST_CLOSING_BLOCK;
    // body_limit leaves exactly the closing block's length, so the body cut to body_limit plus the
    // closing block never exceeds `limit`.
    const qint64 body_limit = limit - text::length(closing);
    QString body = header + QLatin1Char('\n');
    qint64 body_length = text::length(body);
    // The loop stops once the body reaches body_limit. The block that crosses the limit is added
    // whole and trimmed by the final cut, and the units after it are never rendered, so they are
    // absent from the packet.
    for (qsizetype i = 0; i < units.size() && body_length < body_limit; ++i) {
        const QString block = (i > 0 ? QStringLiteral("\n\n") : QString()) + text::left(fast_unit_block(units[i]), budget);
        body += block;
        body_length += text::length(block);
    }
    // The limits block closes every packet: the unit blocks give way to it.
    return text::left(body, body_limit) + closing;
}
