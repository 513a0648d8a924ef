/*
 * Builds the evidence packet that AI prompts carry. It loads only the cache segments that the
 * dispatch's sections need, picks the rows relevant to the request and the selected chapter, and
 * renders them as titled blocks under one character limit. The anonymous PacketBuild holds a
 * single build: its constructor resolves the selected chapter, its event and the previous
 * chapter's event, and collects the characters that the request or those events name. It then runs
 * the selections in a fixed order, because the world, state and relation choices read the
 * characters picked first. Request terms from terms_of drive most scores. build joins the task,
 * the template context, the approved training records and the blocks, cuts the whole to the
 * dispatch's limit, and marks as used only the training records whose lines survive the cut.
 */
#include "app/novel_ai/context/novel_evidence_packet_builder.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/json_text_list.h"
#include "app/common/text.h"
#include "app/novel_ai/context/ai_task_dispatch.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <numeric>
#include <vector>

// Lists which cache segments each dispatch section needs. build unites the lists of the sections
// the dispatch names with chapter and event, which it always loads. A section key missing here
// adds nothing, and research needs no segment.
const QList<QPair<QString, QStringList>> NovelEvidencePacketBuilder::SECTION_SEGMENTS = {
    {QStringLiteral("book"), {"chapter"}},
    {QStringLiteral("characters"), {"event", "timeline", "character"}},
    {QStringLiteral("world"), {"world"}},
    {QStringLiteral("map"), {"map"}},
    {QStringLiteral("relations"), {"relationship"}},
    {QStringLiteral("links"), {"relationship"}},
    {QStringLiteral("story"), {"style", "article_style"}},
    {QStringLiteral("foreshadows"), {"foreshadow", "event"}},
    {QStringLiteral("outline"), {"event", "style", "article_style"}},
    {QStringLiteral("style"), {"style", "article_style"}},
    {QStringLiteral("state"), {"timeline", "event"}},
    {QStringLiteral("chapters"), {"chapter", "event"}},
    {QStringLiteral("selected"), {"chapter", "event"}},
    {QStringLiteral("research"), {}},
};

// For each profile, the most characters, related events, world entries and foreshadows kept, in
// that order. The PacketBuild constructor falls back to medium's numbers for any other profile,
// and it caps article cards separately at 2, 4 or 6.
const QList<QPair<QString, std::array<int, 4>>> NovelEvidencePacketBuilder::PROFILE_COUNTS = {
    {QStringLiteral("low"), {5, 4, 10, 5}},
    {QStringLiteral("medium"), {10, 8, 20, 10}},
    {QStringLiteral("high"), {18, 14, 35, 18}},
};

// Character fields that characters_block shows, in this order and with these labels. A field whose
// trimmed text is empty is left out.
const NovelEvidencePacketBuilder::Labels NovelEvidencePacketBuilder::FIELD_LABELS = {
    {"alias", "別名"},       {"age", "年齡"},          {"role", "定位"},       {"status", "人物資料狀態"},
    {"personality", "性格"}, {"goals", "目標"},        {"abilities", "能力"},  {"weaknesses", "弱點"},
    {"background", "背景"},  {"relationships", "人物資料關係"}, {"secrets", "秘密"}, {"notes", "備註"},
};

// Timeline state fields that states_block prints for each character, in this order. Array values
// are joined by 、 through shown().
const NovelEvidencePacketBuilder::Labels NovelEvidencePacketBuilder::STATE_LABELS = {
    {"age", "年齡"},       {"life", "生命狀態"},     {"health", "傷勢"},         {"location", "目前位置"},
    {"items", "持有物品"}, {"known_skills", "已知技能"}, {"used_skills", "曾使用技能"},
};

// Style profile fields in print order. style_block prints only the keys in its chosen set, so this
// list fixes their order, not whether they appear.
const NovelEvidencePacketBuilder::Labels NovelEvidencePacketBuilder::STYLE_LABELS = {
    {"viewpoint", "敘事視角"},       {"tense", "敘事時態"},          {"tone", "語調"},
    {"vocabulary", "用字"},          {"sentence_rhythm", "句型節奏"}, {"pace", "速度"},
    {"description_focus", "描寫重點"}, {"dialogue_style", "對話風格"},  {"emotional_intensity", "情緒強度"},
    {"humor_style", "幽默方式"},     {"forbidden", "禁用內容"},       {"custom_rules", "自訂規則"},
};

namespace {

using Labels = NovelEvidencePacketBuilder::Labels;

// Whole runs that terms_of drops. A run is dropped only when it equals one of these exactly, so
// 幫我寫 stays a term even though 幫我 is listed.
const QStringList STOP_WORDS = {"修改", "分析", "寫作", "小說", "幫我", "新增", "產生", "目前", "章節",
                                "規劃", "說明", "請幫", "資料", "這個", "那個"};

// Craft cards of the article database and the request words that call for them, in order.
const QList<QPair<QString, QStringList>> CRAFT_WORDS = {
    {"foreshadow", {"伏筆", "線索", "謎團", "回收"}},
    {"narration", {"敘事", "述說", "視角", "旁白"}},
    {"hook", {"鉤子", "句勾", "章末", "懸念", "收尾"}},
    {"style", {"文風", "文筆", "節奏", "描寫", "語氣"}},
    {"character", {"人物", "角色", "性格", "塑造", "心理", "對話"}},
};
// Print labels of the craft cards. A key missing here is printed as the key itself through
// label_of.
const Labels CRAFT_LABELS = {{"foreshadow", "伏筆方式"}, {"narration", "敘事方式"}, {"hook", "章末鉤子"},
                             {"style", "文風技巧"},       {"character", "人物塑造"}};

// Training scenes and the request words that make a record of the scene relevant.
const QList<QPair<QString, QStringList>> SCENE_WORDS = {
    {"日常", {"日常", "生活"}},
    {"戰鬥", {"戰鬥", "打鬥", "追逐", "招式"}},
    {"感情", {"感情", "愛情", "戀愛"}},
    {"懸疑／恐怖", {"懸疑", "恐怖", "驚悚", "謎團"}},
    {"對話", {"對話", "交談", "說話"}},
    {"內心戲", {"心理", "內心", "情緒"}},
    {"章末鉤子", {"鉤子", "句勾", "章末", "收尾"}},
};

// Joiner for list values wherever the packet shows a list.
const QString SEP = QStringLiteral("、");

// Linear lookup in a small label list. The first matching key wins, and fallback covers a missing
// key.
QString label_of(const Labels& labels, const QString& key, const QString& fallback) {
    for (const auto& [k, label] : labels)
        if (k == key) return label;
    return fallback;
}

// Short forms of the JSON text helpers: one field as text, and one field as a list of texts.
QString str(const ordered_json& row, const char* key) { return json_text_field(row, key); }
QStringList strs(const ordered_json& row, const char* key) { return json_text_list_field(row, key); }

// A value as the packet shows it: a list joined by "、", a text as it is.
QString shown(const ordered_json& value) {
    // Each element goes through json_to_text, so an array of numbers shows as 1、2、3. An empty
    // array gives an empty string, which callers treat as nothing to show.
    if (value.is_array()) {
        QStringList items;
        for (const ordered_json& item : value) items.append(json_to_text(item));
        return items.join(SEP);
    }
    // Null becomes empty, so a missing key read through row.value with a null default prints
    // nothing.
    return value.is_null() ? QString() : json_to_text(value);
}

// A value is blank when it is empty after trimming. Callers use this to drop whitespace-only
// values and block contents.
bool blank(const QString& value) { return text::trimmed(value).isEmpty(); }

// The ASCII word runs and the runs of two or more CJK characters of a text.
QStringList terms_of(const QString& source) {
    // Terms keep their first-seen order and appear only once. Stop words are dropped only on an
    // exact match.
    QStringList terms;
    const auto keep = [&](const QString& term) {
        if (!STOP_WORDS.contains(term) && !terms.contains(term)) terms.append(term);
    };
    qsizetype i = 0;
    // The scan goes by UTF-16 unit. A unit that is neither an ASCII word character nor in
    // U+3400–U+9FFF ends any run and is skipped, so 、 or ， splits runs, and characters stored as
    // surrogate pairs never join one.
    while (i < source.size()) {
        const char16_t c = source[i].unicode();
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        const bool cjk = c >= 0x3400 && c <= 0x9FFF;
        if (!word && !cjk) {
            ++i;
            continue;
        }
        // The run grows while the next unit is of the same kind, so a switch between ASCII and CJK
        // starts a new run. For example, 林風Ch2伏筆 gives 林風, Ch2 and 伏筆.
        qsizetype end = i + 1;
        while (end < source.size()) {
            const char16_t d = source[end].unicode();
            const bool same = word ? ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || (d >= '0' && d <= '9') || d == '_')
                                   : (d >= 0x3400 && d <= 0x9FFF);
            if (!same) break;
            ++end;
        }
        // ASCII runs are kept at any length, even a single digit, while CJK runs need two
        // characters. For example, 第3章 gives only 3.
        if (word || end - i >= 2) keep(source.mid(i, end - i));
        i = end;
    }
    return terms;
}

// Counts how many terms occur anywhere in the haystack, each at most once however often it
// repeats. Matching is case-sensitive unless both sides were case-folded first.
int count_in(const QStringList& terms, const QString& haystack) {
    int n = 0;
    for (const QString& term : terms) n += haystack.contains(term);
    return n;
}

// Stable order of indexes by a key.
template <typename Less>
std::vector<int> ordered(int count, Less less) {
    // Sorting starts from ascending indexes and the sort is stable, so rows with equal keys keep
    // their store order.
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), less);
    return order;
}

// Renders one event: a header with its chapter index and title, then one line for each non-empty
// field in parts, then the state changes.
QString event_rendering(const ordered_json& row) {
    QStringList lines = {QStringLiteral("第 %1 章《%2》").arg(json_to_text(row["index"]), str(row, "title"))};
    const QList<QPair<const char*, QString>> parts = {
        {"time", "時間"}, {"locations", "地點"}, {"characters", "人物"}, {"event", "事件"},
        {"items", "物品"}, {"skills", "技能"},   {"foreshadows", "伏筆"}};
    for (const auto& [key, label] : parts) {
        const QString value = shown(row.value(key, ordered_json()));
        if (!value.isEmpty()) lines.append(label + QStringLiteral("：") + value);
    }
    // Only the first 8 state changes are shown, each as character before→after, joined by ；. An
    // event with 10 changes loses the last 2.
    const ordered_json& changes = row["state_changes"];
    if (changes.is_array() && !changes.empty()) {
        QStringList shown_changes;
        for (const ordered_json& change : changes) {
            if (shown_changes.size() >= 8) break;
            shown_changes.append(str(change, "character") + QLatin1Char(' ') + str(change, "before") +
                                 QStringLiteral("→") + str(change, "after"));
        }
        lines.append(QStringLiteral("狀態變化：") + shown_changes.join(QStringLiteral("；")));
    }
    return lines.join(QLatin1Char('\n'));
}

// The training block and, per quoted record, where its lines end in the block (UTF-16 units).
struct TrainingBlock {
    // Lines are joined by single newlines, with no trailing newline.
    QString content;
    // The offset just past a record's last line, before any newline that follows. build adds the
    // block's start in the packet to this offset to decide whether the record survived the cut.
    QList<QPair<QString, qsizetype>> record_ends;  // record id, end of its lines
};

// An empty scene or the all-scenes value fits every request. A scene named in SCENE_WORDS matches
// only through its word list, which replaces the scene name, so 懸疑／恐怖 matches on 懸疑 or 驚悚 but
// never on its full name. Any other scene matches when its own name occurs in the request. Both
// sides are case-folded.
bool scene_relevant(const QString& scene, const QString& folded_request) {
    if (scene.isEmpty() || scene == TrainingRecord::ALL_SCENES) return true;
    QStringList scene_words = {scene};
    for (const auto& [name, list] : SCENE_WORDS)
        if (name == scene) scene_words = list;
    for (const QString& word : scene_words)
        if (folded_request.contains(text::case_fold(word))) return true;
    return false;
}

// Rules and forbidden entries are taken in store order up to their caps. Revisions are all
// gathered first and then ranked against the request terms.
TrainingBlock training_block(const QList<TrainingRecord>& active, const QString& request, const QStringList& terms) {
    const QString folded_request = text::case_fold(request);
    QList<const TrainingRecord*> rules, forbidden, revisions;
    for (const TrainingRecord& record : active) {
        if (!scene_relevant(record.applicable_scene, folded_request)) continue;
        // Once rules is full, further rule records fall through the else-if chain and are dropped,
        // since their category matches neither of the other branches.
        if (record.category == TrainingRecord::RULE && rules.size() < NovelEvidencePacketBuilder::MAX_RULES)
            rules.append(&record);
        else if (record.category == TrainingRecord::FORBIDDEN && forbidden.size() < NovelEvidencePacketBuilder::MAX_FORBIDDEN)
            forbidden.append(&record);
        else if (record.category == TrainingRecord::REVISION)
            revisions.append(&record);
    }
    // Terms and haystacks are both case-folded, so ASCII terms match regardless of case.
    QStringList folded_terms;
    for (const QString& term : terms) folded_terms.append(text::case_fold(term));
    std::vector<int> hits;
    for (const TrainingRecord* record : revisions) {
        const QString haystack = text::case_fold(record->title + QLatin1Char(' ') + record->change_type +
                                                 QLatin1Char(' ') + record->applicable_scene);
        hits.push_back(count_in(folded_terms, haystack));
    }
    // Revisions with more distinct term hits in title, change type and scene come first, and ties
    // keep store order. For example, terms {伏筆, Ch2} against title 回收伏筆 and scene CH2 戰鬥 give 2
    // hits.
    const std::vector<int> order = ordered(int(revisions.size()), [&](int a, int b) { return hits[size_t(a)] > hits[size_t(b)]; });
    QList<const TrainingRecord*> chosen_revisions;
    for (const int i : order) {
        if (chosen_revisions.size() >= NovelEvidencePacketBuilder::MAX_REVISIONS) break;
        chosen_revisions.append(revisions[i]);
    }

    TrainingBlock block;
    // A newline is added only between lines, so the first line starts at offset 0 and record_ends
    // are exact offsets within content.
    const auto line = [&](const QString& text) {
        if (!block.content.isEmpty()) block.content += QLatin1Char('\n');
        block.content += text;
    };
    // Records the offset right after the record's last line, before the next line adds its
    // newline.
    const auto quoted = [&](const TrainingRecord* record) { block.record_ends.append({record->record_id, block.content.size()}); };
    // Each text is cut by text::left to its cap: 800 for rules, 500 for forbidden entries and 350
    // for each side of a revision.
    if (!rules.isEmpty()) {
        line(QStringLiteral("作者已核准規則："));
        for (const TrainingRecord* record : rules) {
            line(QStringLiteral("- [") + record->applicable_scene + QStringLiteral("] ") + record->title +
                 QStringLiteral("：") + text::left(record->content, 800));
            quoted(record);
        }
    }
    if (!forbidden.isEmpty()) {
        line(QStringLiteral("作者已核准禁用內容："));
        for (const TrainingRecord* record : forbidden) {
            line(QStringLiteral("- [") + record->applicable_scene + QStringLiteral("] ") + record->title +
                 QStringLiteral("：") + text::left(record->content, 500));
            quoted(record);
        }
    }
    if (!chosen_revisions.isEmpty()) {
        line(QStringLiteral("作者修改學習範例（只學修改方向，不複製句子）："));
        for (const TrainingRecord* record : chosen_revisions) {
            // A revision without a change type is labelled 文字修整.
            const QString change = record->change_type.isEmpty() ? QStringLiteral("文字修整") : record->change_type;
            line(QStringLiteral("- [") + record->applicable_scene + QStringLiteral("／") + change + QStringLiteral("] ") +
                 record->title);
            line(QStringLiteral("  AI 原文：") + text::left(record->original_text, 350));
            line(QStringLiteral("  作者修改：") + text::left(record->revised_text, 350));
            quoted(record);
        }
    }
    return block;
}

// One build: the loaded segments, the anchors and the selections.
class PacketBuild {
public:
    // Keeps a reference to loaded and pointers into its rows, so loaded must outlive the build.
    // build declares loaded first in the same scope.
    PacketBuild(const SegmentedCacheResult& loaded, const QString& request, const QString& profile,
                const QString& selected_chapter_id);

    QString characters_block() const;
    QString states_block() const;
    QString previous_block() const { return previous_event_ ? event_rendering(*previous_event_) : QString(); }
    QString selected_block() const;
    QString related_events_block() const;
    QString world_block() const;
    QString map_block() const;
    QString relations_block() const;
    QString foreshadow_block() const;
    QString style_block() const;
    QString articles_block() const;
    QString limits_block() const;

private:
    // Returns a segment's rows. An unloaded segment reads as a static empty array, so selections
    // and blocks on it yield nothing.
    const ordered_json& rows(const char* segment) const;
    // Returns a segment's searchable row texts, read in step with rows(): the text at index i is
    // taken as the text of row i.
    const QStringList& texts(const char* segment) const;
    void select_characters(int limit);
    void select_events(int limit);
    void select_world(int limit);
    void select_map();
    void select_foreshadows(int limit);
    void select_articles(int limit);
    QStringList event_values(const char* key) const;

    // The selections below hold indexes into the rows of this result.
    const SegmentedCacheResult& loaded_;
    QString request_;
    QStringList terms_;
    // These three pointers point into loaded_'s chapter and event rows, and any of them may be
    // null.
    const ordered_json* selected_chapter_ = nullptr;
    const ordered_json* selected_event_ = nullptr;
    const ordered_json* previous_event_ = nullptr;
    // Names that the request mentions or that the selected and previous events list. Each adds 20
    // to a character's score.
    QStringList necessary_;
    // Indexes of the kept rows for each segment, in display order.
    std::vector<int> characters_, events_, world_, map_, foreshadows_, articles_;
    // Names of the kept characters, in selection order. The world, state and relation choices
    // filter on them.
    QStringList selected_names_;
    // Craft card keys that are scored and shown for articles: the requested crafts, or else
    // narration and style.
    QStringList techniques_;
    QStringList requested_crafts_;
};

// Scores and blocks index these rows, and texts() is read at the same indexes.
const ordered_json& PacketBuild::rows(const char* segment) const {
    static const ordered_json none = ordered_json::array();
    const SegmentPayload* payload = loaded_.segment(QLatin1String(segment));
    return payload ? payload->rows() : none;
}

const QStringList& PacketBuild::texts(const char* segment) const {
    static const QStringList none;
    const SegmentPayload* payload = loaded_.segment(QLatin1String(segment));
    return payload ? payload->row_texts() : none;
}

// Resolves the selected chapter and events, collects the necessary characters, then runs every
// selection once.
PacketBuild::PacketBuild(const SegmentedCacheResult& loaded, const QString& request, const QString& profile,
                         const QString& selected_chapter_id)
    : loaded_(loaded), request_(request), terms_(NovelEvidencePacketBuilder::request_terms(request)) {
    const ordered_json& chapters = rows("chapter");
    const ordered_json& events = rows("event");
    // With an id, the first chapter and the first event that carry it are chosen. Without an id,
    // the last event is chosen.
    if (!selected_chapter_id.isEmpty()) {
        for (const ordered_json& row : chapters)
            if (str(row, "chapter_id") == selected_chapter_id) {
                selected_chapter_ = &row;
                break;
            }
        for (const ordered_json& row : events)
            if (str(row, "chapter_id") == selected_chapter_id) {
                selected_event_ = &row;
                break;
            }
    } else if (!events.empty()) {
        selected_event_ = &events.back();
    }
    // A missing or unmatched id falls back to the last chapter, while selected_event_ stays null
    // when the id matched no event.
    if (!selected_chapter_ && !chapters.empty()) selected_chapter_ = &chapters.back();
    // The previous event is the one whose index is one less than the selected chapter's: chapter 5
    // looks for event index 4, and none is chosen if no event has it. With no chapter rows, it is
    // the last event.
    if (selected_chapter_) {
        const qint64 previous = (*selected_chapter_)["index"].get<qint64>() - 1;
        for (const ordered_json& row : events)
            if (row["index"].get<qint64>() == previous) {
                previous_event_ = &row;
                break;
            }
    } else if (!events.empty()) {
        previous_event_ = &events.back();
    }

    // A character is necessary when its name or alias appears in the request. The name is added in
    // both cases, and an empty name is removed below.
    for (const ordered_json& row : rows("character")) {
        const QString name = str(row, "name");
        const QString alias = str(row, "alias");
        if ((!name.isEmpty() && request.contains(name)) || (!alias.isEmpty() && request.contains(alias)))
            necessary_.append(name);
    }
    for (const ordered_json* event : {selected_event_, previous_event_})
        if (event) necessary_.append(strs(*event, "characters"));
    // Removes empty names, then whitespace-only names, then duplicates, keeping first-seen order.
    necessary_.removeAll(QString());
    necessary_.erase(std::remove_if(necessary_.begin(), necessary_.end(), blank), necessary_.end());
    necessary_.removeDuplicates();

    // These defaults equal medium's counts, so an unknown profile behaves as medium.
    std::array<int, 4> counts = {10, 8, 20, 10};
    for (const auto& [key, row] : NovelEvidencePacketBuilder::PROFILE_COUNTS)
        if (key == profile) counts = row;
    const int cards = profile == QLatin1String("low") ? 2 : profile == QLatin1String("high") ? 6 : 4;
    // The order matters here: select_world reads selected_names_ from select_characters, and
    // select_world and select_map read the events resolved above.
    select_characters(counts[0]);
    select_events(counts[1]);
    select_world(counts[2]);
    select_map();
    select_foreshadows(counts[3]);
    select_articles(cards);
}

// A character scores 20 when necessary, plus one for each distinct request term in its row text.
// Highest scores come first, and ties keep row order.
void PacketBuild::select_characters(int limit) {
    const ordered_json& list = rows("character");
    const QStringList& row_texts = texts("character");
    std::vector<int> score;
    for (int i = 0; i < int(list.size()); ++i)
        score.push_back((necessary_.contains(str(list[size_t(i)], "name")) ? 20 : 0) + count_in(terms_, row_texts[i]));
    const std::vector<int> order = ordered(int(list.size()), [&](int a, int b) { return score[size_t(a)] > score[size_t(b)]; });
    for (const int i : order) {
        if (int(characters_.size()) >= limit) break;
        // Zero-score rows are skipped only when some character is necessary. If none is, rows fill
        // the limit even at score 0, so a request that names nobody and hits no term gets the
        // first 10 characters on medium.
        if (!necessary_.isEmpty() && score[size_t(i)] == 0) continue;
        characters_.push_back(i);
        selected_names_.append(str(list[size_t(i)], "name"));
    }
}

void PacketBuild::select_events(int limit) {
    const ordered_json& list = rows("event");
    const QStringList& row_texts = texts("event");
    std::vector<int> candidates, score;
    for (int i = 0; i < int(list.size()); ++i) {
        const ordered_json* row = &list[size_t(i)];
        int s = 0;
        // The selected and previous events keep score 0 and are never listed as related, since
        // they have their own blocks.
        if (row != selected_event_ && row != previous_event_) {
            const QString title = str(*row, "title");
            // Each term in the row text adds 2 if it is also in the title, else 1. For example, 伏筆
            // and 林風 both in the text, with 伏筆 in the title, give 3.
            for (const QString& term : terms_)
                if (row_texts[i].contains(term)) s += title.contains(term) ? 2 : 1;
        }
        score.push_back(s);
        if (s > 0) candidates.push_back(i);
    }
    // Higher scores come first, then higher indexes, so among equal matches the later events win.
    std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
        return score[size_t(a)] != score[size_t(b)] ? score[size_t(a)] > score[size_t(b)] : a > b;
    });
    for (const int i : candidates) {
        if (int(events_.size()) >= limit) break;
        events_.push_back(i);
    }
}

// Values of a list field from the selected event and then the previous event, with duplicates
// kept.
QStringList PacketBuild::event_values(const char* key) const {
    QStringList values;
    for (const ordered_json* event : {selected_event_, previous_event_})
        if (event) values.append(strs(*event, key));
    return values;
}

// A row whose name is a kept character, or one of the events' locations, items, skills, factions
// or monsters, gets 10, plus one for each distinct term. Only positive scores qualify.
void PacketBuild::select_world(int limit) {
    const ordered_json& list = rows("world");
    const QStringList& row_texts = texts("world");
    QSet<QString> event_terms(selected_names_.cbegin(), selected_names_.cend());
    for (const char* key : {"locations", "items", "skills", "factions", "monsters"})
        for (const QString& value : event_values(key)) event_terms.insert(value);
    std::vector<int> candidates, score;
    for (int i = 0; i < int(list.size()); ++i) {
        const int s = (event_terms.contains(str(list[size_t(i)], "name")) ? 10 : 0) + count_in(terms_, row_texts[i]);
        score.push_back(s);
        if (s > 0) candidates.push_back(i);
    }
    // Ties are broken by name in code-point order, so the pick among them does not depend on row
    // order.
    std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
        if (score[size_t(a)] != score[size_t(b)]) return score[size_t(a)] > score[size_t(b)];
        return text::compare_code_points(str(list[size_t(a)], "name"), str(list[size_t(b)], "name")) < 0;
    });
    for (const int i : candidates) {
        if (int(world_.size()) >= limit) break;
        world_.push_back(i);
    }
}

// No ranking is done: rows are taken in store order when they are one of the events' locations or
// contain a term, until MAX_MAP_ROWS.
void PacketBuild::select_map() {
    const ordered_json& list = rows("map");
    const QStringList& row_texts = texts("map");
    const QStringList places = event_values("locations");
    for (int i = 0; i < int(list.size()) && int(map_.size()) < NovelEvidencePacketBuilder::MAX_MAP_ROWS; ++i) {
        if (places.contains(str(list[size_t(i)], "name")) || count_in(terms_, row_texts[i]) > 0) map_.push_back(i);
    }
}

// A foreshadow scores 10 if the selected event lists its title, one for each distinct term, and 1
// while its status is neither resolved nor abandoned. Every open foreshadow therefore scores above
// zero, and a closed one needs a mark or a term. Ties go to higher importance, then row order.
void PacketBuild::select_foreshadows(int limit) {
    const ordered_json& list = rows("foreshadow");
    const QStringList& row_texts = texts("foreshadow");
    const QStringList marked = selected_event_ ? strs(*selected_event_, "foreshadows") : QStringList();
    std::vector<int> score, importance;
    for (int i = 0; i < int(list.size()); ++i) {
        const ordered_json& row = list[size_t(i)];
        const QString status = str(row, "status");
        score.push_back((marked.contains(str(row, "title")) ? 10 : 0) + count_in(terms_, row_texts[i]) +
                        (status != QLatin1String("resolved") && status != QLatin1String("abandoned") ? 1 : 0));
        importance.push_back(row["importance"].get<int>());
    }
    const std::vector<int> order = ordered(int(list.size()), [&](int a, int b) {
        if (score[size_t(a)] != score[size_t(b)]) return score[size_t(a)] > score[size_t(b)];
        return importance[size_t(a)] > importance[size_t(b)];
    });
    for (const int i : order) {
        if (int(foreshadows_.size()) >= limit) break;
        if (score[size_t(i)] > 0) foreshadows_.push_back(i);
    }
}

// Crafts are collected in CRAFT_WORDS order, one for each craft whose words appear in the request.
// If none appears, narration and style are used.
void PacketBuild::select_articles(int limit) {
    for (const auto& [key, words] : CRAFT_WORDS)
        if (std::any_of(words.cbegin(), words.cend(), [&](const QString& w) { return request_.contains(w); }))
            requested_crafts_.append(key);
    techniques_ = requested_crafts_.isEmpty() ? QStringList{"narration", "style"} : requested_crafts_;
    const ordered_json& list = rows("article_style");
    QStringList folded_terms;
    for (const QString& term : terms_) folded_terms.append(text::case_fold(term));
    std::vector<int> score;
    for (const ordered_json& row : list) {
        const ordered_json& cards = row["craft_analysis"];
        QStringList parts = {str(row, "author"), str(row, "book_title"), str(row, "genre"),
                             strs(row, "style_categories").join(QLatin1Char(' ')), strs(row, "tags").join(QLatin1Char(' ')),
                             str(row, "style_traits")};
        // An article scores 2 for each non-blank card in techniques_, 3 for each distinct folded
        // term across its descriptive texts and those cards, 4 for own work, 5 for a primary
        // template or 3 for technique guidance, and 1 for style traits. For example, two cards,
        // one term, own work, primary template and traits give 4+3+4+5+1=17.
        int s = 0;
        for (const QString& key : techniques_) {
            const QString card = str(cards, key.toUtf8().constData());
            parts.append(card);
            if (!blank(card)) s += 2;
        }
        s += 3 * count_in(folded_terms, text::case_fold(parts.join(QLatin1Char(' '))));
        if (str(row, "source_type") == QLatin1String("own_work")) s += 4;
        const QString guidance = str(row, "guidance_mode");
        s += guidance == QLatin1String("primary_template") ? 5 : guidance == QLatin1String("technique_guidance") ? 3 : 0;
        if (!str(row, "style_traits").isEmpty()) s += 1;
        score.push_back(s);
    }
    // Ties prefer the greater updated_at string by code points, then row order. Only positive
    // scores fill the 2, 4 or 6 card slots.
    const std::vector<int> order = ordered(int(list.size()), [&](int a, int b) {
        if (score[size_t(a)] != score[size_t(b)]) return score[size_t(a)] > score[size_t(b)];
        return text::compare_code_points(str(list[size_t(a)], "updated_at"), str(list[size_t(b)], "updated_at")) > 0;
    });
    for (const int i : order) {
        if (int(articles_.size()) >= limit) break;
        if (score[size_t(i)] > 0) articles_.push_back(i);
    }
}

// Renders one paragraph per kept character, in selection order. Custom fields with a blank name
// are skipped, and an empty custom value shows as 未設定 instead of being dropped.
QString PacketBuild::characters_block() const {
    const ordered_json& list = rows("character");
    QStringList people;
    for (const int i : characters_) {
        const ordered_json& row = list[size_t(i)];
        const QString name = str(row, "name");
        QStringList lines = {QStringLiteral("人物：") + (name.isEmpty() ? QStringLiteral("未命名") : name)};
        for (const auto& [key, label] : NovelEvidencePacketBuilder::FIELD_LABELS) {
            const QString value = text::trimmed(str(row, key.toUtf8().constData()));
            if (!value.isEmpty()) lines.append(label + QStringLiteral("：") + value);
        }
        for (const auto& field : row["custom_fields"].items()) {
            const QString label = to_q(field.key());
            if (blank(label)) continue;
            const QString value = text::trimmed(json_to_text(field.value()));
            lines.append(QStringLiteral("自訂欄位－") + label + QStringLiteral("：") +
                         (value.isEmpty() ? QStringLiteral("未設定") : value));
        }
        people.append(lines.join(QLatin1Char('\n')));
    }
    return people.join(QStringLiteral("\n\n"));
}

// Reads the timeline segment's states object. When characters were kept, only their states are
// shown; otherwise every state is shown.
QString PacketBuild::states_block() const {
    const SegmentPayload* timeline = loaded_.segment(QStringLiteral("timeline"));
    if (!timeline) return {};
    // Placeholder values for unknown facts are hidden like empty ones. A character's name line is
    // still printed even when all of its fields are hidden.
    const QStringList hidden = {QStringLiteral("未知"), QStringLiteral("未確認"), QStringLiteral("未記錄")};
    QStringList lines;
    for (const auto& item : timeline->data()["states"].items()) {
        const ordered_json& state = item.value();
        const QString name = str(state, "character_name");
        if (!selected_names_.isEmpty() && !selected_names_.contains(name)) continue;
        lines.append((name.isEmpty() ? QStringLiteral("未知人物") : name) + QStringLiteral("："));
        for (const auto& [key, label] : NovelEvidencePacketBuilder::STATE_LABELS) {
            const QString value = shown(state.value(key.toStdString(), ordered_json()));
            if (!value.isEmpty() && !hidden.contains(value)) lines.append(QStringLiteral("- ") + label + QStringLiteral("：") + value);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// The summary and word count always appear, with 尚未填寫 for a missing summary. The event text comes
// from selected_event_, and the preview is added only when it is non-blank.
QString PacketBuild::selected_block() const {
    if (!selected_chapter_) return {};
    const ordered_json& row = *selected_chapter_;
    const QString summary = str(row, "summary");
    QStringList lines = {
        QStringLiteral("第 %1 章《%2》").arg(json_to_text(row["index"]), str(row, "title")),
        QStringLiteral("摘要：") + (summary.isEmpty() ? QStringLiteral("尚未填寫") : summary),
        QStringLiteral("字數：") + text::with_thousands(row["word_count"].get<qint64>()),
    };
    if (selected_event_) {
        const QString event = str(*selected_event_, "event");
        if (!event.isEmpty()) lines.append(QStringLiteral("事件：") + event);
    }
    const QString preview = text::trimmed(str(row, "content_preview"));
    if (!preview.isEmpty()) lines.append(QStringLiteral("正文片段：\n") + preview);
    return lines.join(QLatin1Char('\n'));
}

// Renders the related events in selection order, separated by blank lines.
QString PacketBuild::related_events_block() const {
    const ordered_json& list = rows("event");
    QStringList parts;
    for (const int i : events_) parts.append(event_rendering(list[size_t(i)]));
    return parts.join(QStringLiteral("\n\n"));
}

// Each heading uses the category label, else the raw category. Each non-blank field is labelled
// from field_labels, else by its raw key.
QString PacketBuild::world_block() const {
    const ordered_json& list = rows("world");
    QStringList parts;
    for (const int i : world_) {
        const ordered_json& row = list[size_t(i)];
        const QString label = str(row, "category_label");
        QStringList lines = {QStringLiteral("【") + (label.isEmpty() ? str(row, "category") : label) + QStringLiteral("】") +
                             str(row, "name")};
        const ordered_json& labels = row["field_labels"];
        for (const auto& field : row["fields"].items()) {
            const QString value = json_to_text(field.value());
            if (blank(value)) continue;
            const QString field_label = str(labels, field.key().c_str());
            lines.append((field_label.isEmpty() ? to_q(field.key()) : field_label) + QStringLiteral("：") + value);
        }
        parts.append(lines.join(QLatin1Char('\n')));
    }
    return parts.join(QStringLiteral("\n\n"));
}

QString PacketBuild::map_block() const {
    const ordered_json& list = rows("map");
    // Kinds other than these three show their raw key. An empty affiliation or description shows a
    // placeholder.
    const Labels kinds = {{"region", "地區"}, {"faction", "勢力"}, {"city", "城市"}};
    QStringList lines;
    for (const int i : map_) {
        const ordered_json& row = list[size_t(i)];
        const QString kind = str(row, "kind");
        const QString affiliation = str(row, "affiliation");
        const QString description = str(row, "description");
        lines.append(label_of(kinds, kind, kind) + QStringLiteral("：") + str(row, "name") + QStringLiteral("｜隸屬：") +
                     (affiliation.isEmpty() ? QStringLiteral("未設定") : affiliation) + QStringLiteral("｜說明：") +
                     (description.isEmpty() ? QStringLiteral("無") : description));
    }
    return lines.join(QLatin1Char('\n'));
}

QString PacketBuild::relations_block() const {
    const SegmentPayload* relationship = loaded_.segment(QStringLiteral("relationship"));
    // Nothing is shown without kept characters, or when nodes, relations and entity links are all
    // empty.
    if (!relationship || selected_names_.isEmpty()) return {};
    const ordered_json& data = relationship->data();
    const ordered_json& nodes = data["nodes"];
    const ordered_json& relations = data["relations"];
    const ordered_json& links = data["entity_links"];
    if (nodes.empty() && relations.empty() && links.empty()) return {};
    QHash<QString, QString> names;
    // Maps node ids to names, so a relation end with an unknown id shows as 未知.
    for (const ordered_json& node : nodes) names.insert(str(node, "node_id"), str(node, "name"));
    const auto described = [](const ordered_json& row) {
        const QString description = str(row, "description");
        return description.isEmpty() ? QStringLiteral("無說明") : description;
    };
    QStringList lines;
    // A relation is kept when the name at either of its ends is a kept character.
    for (const ordered_json& relation : relations) {
        const QString source = names.value(str(relation, "source_node_id"), QStringLiteral("未知"));
        const QString target = names.value(str(relation, "target_node_id"), QStringLiteral("未知"));
        if (!selected_names_.contains(source) && !selected_names_.contains(target)) continue;
        lines.append(source + QStringLiteral(" —") + str(relation, "relation_type") + QStringLiteral("→ ") + target +
                     QStringLiteral("｜") + described(relation));
    }
    // Entity links are listed in full and unfiltered, after the relations.
    for (const ordered_json& link : links) {
        lines.append(QStringLiteral("聯動：") + str(link, "source_type") + QLatin1Char(':') + str(link, "source_id") +
                     QStringLiteral(" —") + str(link, "relation_type") + QStringLiteral("→ ") + str(link, "target_type") +
                     QLatin1Char(':') + str(link, "target_id") + QStringLiteral("｜") + described(link));
    }
    // The cap cuts from the end, so links are dropped before relations. If the relations alone
    // reach MAX_RELATION_LINES, no link appears.
    return lines.mid(0, NovelEvidencePacketBuilder::MAX_RELATION_LINES).join(QLatin1Char('\n'));
}

// The planted chapter, payoff chapter and plan fall back to placeholders when empty.
QString PacketBuild::foreshadow_block() const {
    const ordered_json& list = rows("foreshadow");
    const auto or_else = [](const QString& value, const char16_t* fallback) {
        return value.isEmpty() ? QString::fromUtf16(fallback) : value;
    };
    QStringList lines;
    for (const int i : foreshadows_) {
        const ordered_json& row = list[size_t(i)];
        lines.append(str(row, "title") + QStringLiteral("｜") + str(row, "status_label") + QStringLiteral("｜埋設：") +
                     or_else(str(row, "planted_chapter"), u"未指定") + QStringLiteral("｜回收：") +
                     or_else(str(row, "payoff_chapter"), u"未指定") + QStringLiteral("｜計畫：") +
                     or_else(str(row, "payoff_plan"), u"未設定"));
    }
    return lines.join(QLatin1Char('\n'));
}

QString PacketBuild::style_block() const {
    const SegmentPayload* style = loaded_.segment(QStringLiteral("style"));
    if (!style) return {};
    // Seven fields always qualify. Request words about fights, feelings or horror add pace,
    // description focus, dialogue style or emotional intensity, and blank values are still
    // skipped.
    QSet<QString> chosen = {"viewpoint", "tense", "tone", "vocabulary", "sentence_rhythm", "forbidden", "custom_rules"};
    const auto asks = [&](std::initializer_list<const char16_t*> words) {
        for (const char16_t* word : words)
            if (request_.contains(QString::fromUtf16(word))) return true;
        return false;
    };
    if (asks({u"戰鬥", u"打鬥", u"追逐"})) chosen.unite({"pace", "description_focus"});
    if (asks({u"感情", u"對話", u"心理", u"情緒"})) chosen.unite({"dialogue_style", "emotional_intensity"});
    if (asks({u"恐怖", u"懸疑", u"驚悚"})) chosen.unite({"pace", "description_focus", "emotional_intensity"});
    // The profile is the style segment's style object. Output follows STYLE_LABELS order.
    const ordered_json& profile = style->data()["style"];
    QStringList lines;
    for (const auto& [key, label] : NovelEvidencePacketBuilder::STYLE_LABELS) {
        const QString value = str(profile, key.toUtf8().constData());
        if (chosen.contains(key) && !blank(value)) lines.append(label + QStringLiteral("：") + value);
    }
    return lines.join(QLatin1Char('\n'));
}

QString PacketBuild::articles_block() const {
    // Returns empty when no article was kept, so the usage note below appears only together with
    // at least one card.
    if (articles_.empty()) return {};
    const ordered_json& list = rows("article_style");
    QStringList parts = {QStringLiteral("主要風格模板應優先維持高層節奏、視角與章法；高層技巧仿寫可融合伏筆、鉤子、敘事及人物塑造方法。"
                                        "只採用高層技巧，不複製來源句子、專有表達或冒充其他作者。")};
    for (const int i : articles_) {
        const ordered_json& row = list[size_t(i)];
        const QString guidance = str(row, "guidance_mode_label");
        const QStringList categories = strs(row, "style_categories");
        const QString genre = str(row, "genre");
        QStringList lines = {
            QStringLiteral("來源：") + str(row, "source_type_label") + QStringLiteral("｜") + str(row, "author") +
                QStringLiteral("《") + str(row, "book_title") + QStringLiteral("》"),
            QStringLiteral("創作使用方式：") + (guidance.isEmpty() ? QStringLiteral("只供分析") : guidance),
            QStringLiteral("分類：") + (!categories.isEmpty() ? categories.join(SEP) : !genre.isEmpty() ? genre : QStringLiteral("未分類")),
            QStringLiteral("高層寫作指紋：") + text::left(str(row, "style_traits"), 1000),
        };
        const ordered_json& cards = row["craft_analysis"];
        // Only the cards of techniques_ are shown, each cut to 800 characters and labelled through
        // CRAFT_LABELS.
        for (const QString& key : techniques_) {
            const QString card = str(cards, key.toUtf8().constData());
            if (!blank(card)) lines.append(label_of(CRAFT_LABELS, key, key) + QStringLiteral("：") + text::left(card, 800));
        }
        parts.append(lines.join(QLatin1Char('\n')));
    }
    return parts.join(QStringLiteral("\n\n"));
}

// Blueprint rules from the style segment come first, then the fields of kept world rows in the
// item, skill, equipment and world_rule categories, as raw key=value pairs.
QString PacketBuild::limits_block() const {
    QStringList lines;
    if (const SegmentPayload* style = loaded_.segment(QStringLiteral("style"))) {
        const ordered_json& blueprint = style->data()["blueprint"];
        const Labels rules = {{"timeline_rules", "時間線規則"}, {"constraints", "全書限制"}, {"core_conflict", "核心衝突"}};
        for (const auto& [key, label] : rules) {
            const QString value = str(blueprint, key.toUtf8().constData());
            if (!blank(value)) lines.append(label + QStringLiteral("：") + value);
        }
    }
    const ordered_json& list = rows("world");
    const QStringList limited = {"item", "skill", "equipment", "world_rule"};
    for (const int i : world_) {
        const ordered_json& row = list[size_t(i)];
        if (!limited.contains(str(row, "category"))) continue;
        QStringList fields;
        for (const auto& field : row["fields"].items()) {
            const QString value = json_to_text(field.value());
            if (!blank(value)) fields.append(to_q(field.key()) + QLatin1Char('=') + value);
        }
        if (!fields.isEmpty()) lines.append(str(row, "name") + QStringLiteral("：") + fields.join(QStringLiteral("；")));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// templates_ and training_ take the root from cache_, so cache_ must be declared before them in
// the class for the root to be set when they are built.
NovelEvidencePacketBuilder::NovelEvidencePacketBuilder(const QString& project_root)
    : cache_(project_root),
      templates_(cache_.project_root()),
      training_(BookPaths(cache_.project_root()).ai_training()) {}

// Public wrapper over terms_of. PacketBuild also derives its terms through it.
QStringList NovelEvidencePacketBuilder::request_terms(const QString& text) { return terms_of(text); }

EvidencePacket NovelEvidencePacketBuilder::build(const QString& request, const AITaskDispatch& dispatch,
                                                 const QString& selected_chapter_id) {
    // Chapter and event are always loaded because the selected chapter and both events are
    // resolved from them.
    QSet<QString> needed = {QStringLiteral("chapter"), QStringLiteral("event")};
    for (const QString& section : dispatch.section_keys())
        for (const auto& [key, segments] : SECTION_SEGMENTS)
            if (key == section) needed.unite(QSet<QString>(segments.cbegin(), segments.cend()));
    // Segment names are listed in SEGMENT_SOURCES order, not section order, so the load order is
    // always the same.
    QStringList names;
    for (const auto& [segment, sources] : SegmentedNovelCache::SEGMENT_SOURCES)
        if (needed.contains(segment)) names.append(segment);
    const SegmentedCacheResult loaded = cache_.load_segments(names);

    // One object keyed by segment name in load order, compact: the braces, each quoted key and its
    // colon, the payloads and the commas between them.
    qsizetype source_chars = 2 + std::max<qsizetype>(0, loaded.data.size() - 1);
    // For example, chapter with a 100-character payload and event with a 50-character payload give
    // 2 + 1 + (7+3+100) + (5+3+50) = 171. With no segments loaded the count is 2.
    for (const auto& [segment, payload] : loaded.data) source_chars += segment.size() + 3 + payload->compact_length();

    // Constructed after loaded, whose rows it points into.
    const PacketBuild packet(loaded, request, dispatch.profile_key(), selected_chapter_id);
    const QStringList terms = request_terms(request);
    TrainingBlock training;
    try {
        training = training_block(training_.active_for_ai(), request, terms);
    } catch (const RuntimeError&) {
        training = TrainingBlock();  // an unreadable store leaves the block out and counts nothing
    }

    // Each block: its title line and its content, left out when the content is blank; joined by
    // blank lines. `add` gives where the content begins in the joined text (-1 when left out).
    QString joined = PACKET_TITLE;
    // Blank content returns -1 so the caller can tell that the block was left out. The returned
    // start lies after the title line.
    const auto add = [&](const QString& title, const QString& content) -> qsizetype {
        if (blank(content)) return -1;
        joined += QStringLiteral("\n\n");
        if (!title.isEmpty()) joined += QStringLiteral("【") + title + QStringLiteral("】\n");
        const qsizetype start = joined.size();
        joined += content;
        return start;
    };
    const QString task = text::trimmed(request);
    add(QStringLiteral("任務"), task.isEmpty() ? QStringLiteral("未提供任務") : task);
    add(QString(), templates_.ai_context(request));  // carries its own title line
    // Only the training block's start is kept, for the used-record check below.
    const qsizetype training_start = add(QStringLiteral("AI 養成｜作者已確認偏好"), training.content);
    add(QStringLiteral("必要人物"), packet.characters_block());
    add(QStringLiteral("目前狀態"), packet.states_block());
    add(QStringLiteral("上一章"), packet.previous_block());
    add(QStringLiteral("目前選取章節"), packet.selected_block());
    add(QStringLiteral("相關章節事件索引"), packet.related_events_block());
    add(QStringLiteral("相關設定"), packet.world_block());
    add(QStringLiteral("地點"), packet.map_block());
    add(QStringLiteral("人物與資料關係"), packet.relations_block());
    add(QStringLiteral("必須延續的伏筆"), packet.foreshadow_block());
    add(QStringLiteral("本次動態文風規則"), packet.style_block());
    add(QStringLiteral("小說文章資料庫｜本次自動調閱技巧卡"), packet.articles_block());
    add(QStringLiteral("禁止衝突／能力限制"), packet.limits_block());

    // The packet begins with its title line, so trimming moves nothing at its start.
    QString text = text::trimmed(joined);
    // kept is in UTF-16 units like the offsets returned by add, so the two compare directly.
    qsizetype kept = text.size();
    const int limit = dispatch.context_limit();
    // text::length is compared with the limit, and utf16_index turns the limit into a UTF-16
    // position. With a limit of 12000 and a 15000-character text, the first 12000 stay and the
    // reminder follows a blank line.
    if (text::length(text) > limit) {
        kept = text::utf16_index(text, limit);
        text = text.left(kept) + QStringLiteral("\n\n") + CUT_REMINDER;
    }
    // Only the records whose lines are whole in the packet count as used.
    QStringList used;
    // A record counts only when its lines end within the kept text. For example, content starting
    // at 40 with a record ending at 300 counts if 340 ≤ kept. With the block left out, nothing
    // counts and mark_used gets an empty list.
    if (training_start >= 0)
        for (const auto& [record_id, end] : training.record_ends)
            if (training_start + end <= kept) used.append(record_id);
    try {
        training_.mark_used(used);
    } catch (const RuntimeError&) {
        // Counting is a courtesy to the author's statistics; the packet stands without it.
    }
    // packet_chars counts the text after any cut, reminder included, so it can exceed the limit by
    // the reminder and its blank line. source_chars measures the loaded segments, not the packet.
    return EvidencePacket({.text = text,
                           .source_chars = source_chars,
                           .packet_chars = text::length(text),
                           .rebuilt_segments = loaded.rebuilt_segments,
                           .cached_segments = loaded.cached_segments});
}
