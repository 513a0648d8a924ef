/*
 * Builds, from the book's cached segments, a canon lock for one chapter, and scans text for facts
 * that the lock does not know. `build` loads seven segments in one call, finds the chapter's event
 * row and the row before it, picks focus characters, collects every known name into sets, scores
 * world entries against the chapter's terms and the requirement, and assembles the lock text. It
 * then hashes the source data. `scan_new_facts` runs four pattern passes in a fixed order, drops
 * names that are short, generic, known or already reported, and stops at MAX_CANDIDATES. The
 * helpers return shared static empty values for anything missing, so lookups can be chained
 * without null checks.
 */
#include "app/novel_ai/context/canonical_lock_engine.h"

#include "app/common/hashing.h"
#include "app/common/json_text.h"
#include "app/common/rule_pattern.h"
#include "app/common/text.h"
#include "app/manuscript_analysis/recognition_lexicons.h"
#include "app/manuscript_analysis/recognition_terms.h"
#include "app/novel_debug/diagnostic_text.h"

#include <algorithm>
#include <array>

namespace canonical_lock_parts {

// How many characters from the head of the cast are used both as focus and as relevant characters
// when nothing else selects any.
constexpr int FALLBACK_FOCUS_CHARACTERS = 8;
// Relevant characters are taken in cast order and stop at this count, even if more focus names
// match.
constexpr int MAX_RELEVANT_CHARACTERS = 12;
constexpr int MAX_WORLD_ROWS = 30;
// Evidence windows reach this many characters before a match's start and EVIDENCE_AFTER characters
// after its end, clamped to the text.
constexpr int EVIDENCE_BEFORE = 25;
constexpr int EVIDENCE_AFTER = 35;
// Names shorter than this, counted by text::length after cleaning, are never reported.
constexpr int MIN_NAME_CHARS = 2;

const QStringList LOADED_SEGMENTS = {QStringLiteral("character"), QStringLiteral("world"),
                                     QStringLiteral("map"),       QStringLiteral("timeline"),
                                     QStringLiteral("event"),     QStringLiteral("style"),
                                     QStringLiteral("foreshadow")};

// The name capture and what may follow it: shared by the four patterns.
#define SOLVANE_LOCK_NAME(range) u"(?P<name>[\\x{4E00}-\\x{9FFF}A-Za-z0-9\\x{00B7}]{" range u"}?)"
// An optional closing quote, then a lookahead for clause punctuation, white space or the end,
// which is not consumed. Because the name quantifier is lazy, "施展烈焰斬。" first tries "烈焰", fails the
// lookahead at "斬", and settles on "烈焰斬".
#define SOLVANE_LOCK_TAIL u"[」』”\"]?(?=[，。！？!?；;、]|\\s|$)"
// Optional white space and an optional opening quote between the verb and the name.
#define SOLVANE_LOCK_OPEN u"\\s*[「『“\"]?"

constinit const RulePatternConstant ABILITY_PATTERN{
    u"(?:施展|使出|發動|啟動|領悟|覺醒|學會)" SOLVANE_LOCK_OPEN SOLVANE_LOCK_NAME(u"2,16") SOLVANE_LOCK_TAIL};
// The optional slot takes one numeral or measure character before the name. In "獲得一把赤霄劍。" the slot
// is "一" and the name is "把赤霄劍"; cleaned_name joins them again before stripping the count.
constinit const RulePatternConstant ITEM_PATTERN{u"(?:獲得|得到|撿到|取出|拿出|拔出)" SOLVANE_LOCK_OPEN
                                                 u"(?P<slot>[一把個件枚張顆本支套雙條面座艘台])?\\s*" SOLVANE_LOCK_NAME(
                                                     u"2,16") SOLVANE_LOCK_TAIL};
// Person names allow at most twelve characters; the other three patterns allow sixteen.
constinit const RulePatternConstant PERSON_PATTERN{
    u"(?:名叫|自稱|喚作|叫做)" SOLVANE_LOCK_OPEN SOLVANE_LOCK_NAME(u"2,12") SOLVANE_LOCK_TAIL};
constinit const RulePatternConstant LOCATION_PATTERN{
    u"(?:抵達|前往|來到|進入)" SOLVANE_LOCK_OPEN SOLVANE_LOCK_NAME(u"2,16") SOLVANE_LOCK_TAIL};

#undef SOLVANE_LOCK_NAME
#undef SOLVANE_LOCK_TAIL
#undef SOLVANE_LOCK_OPEN

// A numeral with one of the item slot's measure words: what a count puts before a name.
constinit const RulePatternConstant COUNTED_MEASURE{
    u"^(?:一|兩|三|四|五|六|七|八|九|十)(?:把|個|件|枚|張|顆|本|支|套|雙|條|面|座|艘|台)"};

// The space and quote characters that strip_chars removes from a cleaned name.
constexpr QStringView NAME_STRIPPED = u" 「『“\"」』”";

// Returns a static null for a non-object or a missing key, so the result is always a valid
// reference and callers test is_array or is_object instead.
const ordered_json& member_of(const ordered_json& object, const char* key) {
    static const ordered_json none;
    if (!object.is_object()) return none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// An absent segment yields a static empty array, so loops over it run zero times.
const ordered_json& rows_of(const SegmentedCacheResult& loaded, const char* segment) {
    static const ordered_json none = ordered_json::array();
    const SegmentPayload* payload = loaded.segment(QString::fromLatin1(segment));
    return payload ? payload->data() : none;
}

QString field(const ordered_json& row, const char* key) { return text::trimmed(json_text_or_empty(row, key)); }

// Only string elements are kept; a missing or non-array member gives an empty list.
QStringList texts_of(const ordered_json& row, const char* key) {
    QStringList out;
    const ordered_json& list = member_of(row, key);
    if (!list.is_array()) return out;
    for (const ordered_json& item : list)
        if (item.is_string()) out.append(to_q(item.get<std::string>()));
    return out;
}

QString joined_or(const QStringList& values, const QString& fallback) {
    return values.isEmpty() ? fallback : values.join(QStringLiteral("、"));
}

QString or_default(const QString& value, const QString& fallback) { return value.isEmpty() ? fallback : value; }

// Python's str.split(): the non-empty pieces between runs of white space.
QStringList white_space_pieces(const QString& value) {
    return diagnostic_text::collapse_white_space(value).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// score and name drive the sort order; line is the text shown in the lock.
struct WorldRow {
    int score = 0;
    QString name;
    QString line;
};

// Renders one character as seven lines plus an empty element, so the join ends with a newline and
// the outer join leaves a blank line between blocks.
QString character_block(const ordered_json& character, const ordered_json& states) {
    const QString name = field(character, "name");
    QString head = QStringLiteral("人物：") + or_default(name, QStringLiteral("未命名"));
    const QString alias = field(character, "alias");
    if (!alias.isEmpty()) head += QStringLiteral("（別名：") + alias + QStringLiteral("）");

    // Uses the first timeline state whose character_name equals the untrimmed-compared name; with
    // no match, location and items show their "not set" texts.
    const ordered_json* state = nullptr;
    if (states.is_object()) {
        for (const auto& entry : states.items()) {
            if (json_text_or_empty(entry.value(), "character_name") == name) {
                state = &entry.value();
                break;
            }
        }
    }
    // The ledger's health is preferred; the character's own status is the fallback, then 未設定.
    QString health = state ? field(*state, "health") : QString();
    if (health.isEmpty()) health = or_default(field(character, "status"), QStringLiteral("未設定"));
    const QString location = state ? field(*state, "location") : QString();
    const QStringList items = state ? texts_of(*state, "items") : QStringList();

    QStringList lines{
        head,
        QStringLiteral("性格：") + or_default(field(character, "personality"), QStringLiteral("未設定；不得自行固定新性格")),
        QStringLiteral("能力：") + or_default(field(character, "abilities"), QStringLiteral("未登記；不得自行新增或使用未知能力")),
        QStringLiteral("弱點／限制：") + or_default(field(character, "weaknesses"), QStringLiteral("未設定")),
        QStringLiteral("目前狀態：") + health,
        QStringLiteral("目前位置：") + or_default(location, QStringLiteral("未設定；寫作時不得擅自確定")),
        QStringLiteral("目前持有：") + joined_or(items, QStringLiteral("未登記")),
        QString(),
    };
    return lines.join(QLatin1Char('\n'));
}

// A non-object row, such as the static empty object used for a missing chapter, gets
// missing_title, and both lists show 未標記.
QString anchor_line(const QString& label, const ordered_json& row, const QString& missing_title) {
    const QString title = row.is_object() ? field(row, "title") : QString();
    return label + or_default(title, missing_title) + QStringLiteral("｜時間：") +
           joined_or(texts_of(row, "time"), QStringLiteral("未標記")) + QStringLiteral("｜地點：") +
           joined_or(texts_of(row, "locations"), QStringLiteral("未標記"));
}

QString cleaned_name(const RuleMatch& match) {
    // The slot's measure character belongs to the count, not to the name: 一把赤霄劍 is 赤霄劍.
    const QString captured = match.captured(QStringView(u"slot")) + match.captured(QStringView(u"name"));
    const QString counted =
        entity_lexicon::without_leading_particle(captured, event_lexicon::TARGET_LEADING_PARTICLES, COUNTED_MEASURE);
    return recognition_terms::strip_chars(counted, NAME_STRIPPED);
}

}  // namespace canonical_lock_parts

namespace parts = canonical_lock_parts;

// Exact whole-string matches only: a cleaned name equal to one of these common words is skipped,
// but a longer name that contains one is not.
const QStringList CanonicalLockEngine::GENERIC_CANDIDATES = {
    QStringLiteral("入口"), QStringLiteral("其中"), QStringLiteral("前方"), QStringLiteral("力量"),
    QStringLiteral("大門"), QStringLiteral("房間"), QStringLiteral("手中"), QStringLiteral("技能"),
    QStringLiteral("攻擊"), QStringLiteral("能力"), QStringLiteral("裡面"), QStringLiteral("身上"),
    QStringLiteral("這裡"), QStringLiteral("道路"), QStringLiteral("那裡"), QStringLiteral("防禦"),
};

QString NewFactCandidate::to_text() const {
    return QStringLiteral("[") + category + QStringLiteral("] ") + name + QStringLiteral("｜") + evidence +
           QStringLiteral("｜可信度：") + confidence;
}

// Candidates are numbered from 1 in the order they were found.
QString NewFactReport::to_text() const {
    QStringList lines{QStringLiteral("【寫作後新事實掃描】"),
                      QStringLiteral("程式只標記疑似新增資料，不會自動改人物庫或設定庫。"),
                      QStringLiteral("檢查：") + checks.join(QStringLiteral("、"))};
    if (candidates.isEmpty()) {
        lines.append(QStringLiteral("未偵測到需要確認的新人物、能力、物品、地點或設定。"));
    } else {
        lines.append(QStringLiteral("發現 ") + QString::number(candidates.size()) +
                     QStringLiteral(" 項疑似新事實；作者確認前不可收入正文。"));
        for (qsizetype i = 0; i < candidates.size(); ++i)
            lines.append(QString::number(i + 1) + QStringLiteral(". ") + candidates.at(i).to_text());
    }
    return lines.join(QLatin1Char('\n'));
}

// The counts are set sizes, so a character's name and alias count as two.
QString CanonicalLock::summary() const {
    return HEADER + QLatin1Char('\n') + QStringLiteral("人物 ") + QString::number(character_names.size()) +
           QStringLiteral("｜物品／裝備 ") + QString::number(item_names.size()) + QStringLiteral("｜地點 ") +
           QString::number(location_names.size()) + QStringLiteral("｜其他設定 ") +
           QString::number(setting_names.size()) + QLatin1Char('\n') +
           QStringLiteral("下列資料由程式直接讀取及排序，AI 只能理解與運用，不可自行改寫。") + QStringLiteral("\n\n") +
           text;
}

CanonicalLockEngine::CanonicalLockEngine(const QString& project_root) : cache_(project_root) {}

CanonicalLockEngine::CanonicalLockEngine(const ValidatedBookRoot& project_root) : cache_(project_root) {}

// Every call loads the segments again; nothing from an earlier build is reused.
CanonicalLock CanonicalLockEngine::build(const QString& chapter_id, const QString& requirement) const {
    const SegmentedCacheResult loaded = cache_.load_segments(parts::LOADED_SEGMENTS);
    const ordered_json& characters = parts::rows_of(loaded, "character");
    const ordered_json& world = parts::rows_of(loaded, "world");
    const ordered_json& map = parts::rows_of(loaded, "map");
    const ordered_json& timeline = parts::rows_of(loaded, "timeline");
    // The event segment's rows sit under its "chapters" member; without that member, or when it is
    // not an array, no chapter row is found.
    const ordered_json& event_rows = parts::member_of(parts::rows_of(loaded, "event"), "chapters");

    // The chapter's event row and the one before it; both absent for a lock without a chapter.
    static const ordered_json absent = ordered_json::object();
    // Both pointers start at a static empty object, so later code can dereference them whether or
    // not the chapter was found.
    const ordered_json* selected = &absent;
    const ordered_json* previous = &absent;
    if (!chapter_id.isEmpty() && event_rows.is_array()) {
        // The first row with a matching chapter_id wins; for the first row, previous stays absent.
        for (size_t i = 0; i < event_rows.size(); ++i) {
            if (json_text_or_empty(event_rows[i], "chapter_id") != chapter_id) continue;
            selected = &event_rows[i];
            if (i > 0) previous = &event_rows[i - 1];
            break;
        }
    }

    // Focus: who the two chapters name, then whom the requirement names, else the cast's head.
    QSet<QString> focus;
    for (const QString& name : parts::texts_of(*selected, "characters")) focus.insert(name);
    for (const QString& name : parts::texts_of(*previous, "characters")) focus.insert(name);
    // A match through the alias still inserts the name, which is the key that relevant is checked
    // against.
    for (const ordered_json& character : characters) {
        const QString name = parts::field(character, "name");
        const QString alias = parts::field(character, "alias");
        if ((!name.isEmpty() && requirement.contains(name)) || (!alias.isEmpty() && requirement.contains(alias)))
            focus.insert(name);
    }
    // With no names from the events or the requirement, the first FALLBACK_FOCUS_CHARACTERS names
    // become the focus.
    if (focus.isEmpty()) {
        for (size_t i = 0; i < characters.size() && i < parts::FALLBACK_FOCUS_CHARACTERS; ++i)
            focus.insert(parts::field(characters[i], "name"));
    }
    QList<const ordered_json*> relevant;
    for (const ordered_json& character : characters) {
        if (relevant.size() >= parts::MAX_RELEVANT_CHARACTERS) break;
        if (focus.contains(parts::field(character, "name"))) relevant.append(&character);
    }
    // Focus names that match no cast name, for example event names absent from the character
    // segment, also lead to the first eight characters.
    if (relevant.isEmpty()) {
        for (size_t i = 0; i < characters.size() && i < parts::FALLBACK_FOCUS_CHARACTERS; ++i)
            relevant.append(&characters[i]);
    }

    CanonicalLock lock;
    lock.chapter_id = chapter_id;
    QStringList abilities;
    // The name sets cover the whole cast and world, not only the relevant rows, so the scan checks
    // text against the full canon.
    for (const ordered_json& character : characters) {
        for (const QString& name : {parts::field(character, "name"), parts::field(character, "alias")})
            if (!name.isEmpty()) lock.character_names.insert(name);
        // Abilities are taken untrimmed, and an empty value still adds an empty line to
        // ability_text.
        abilities.append(json_text_or_empty(character, "abilities"));
    }
    lock.ability_text = abilities.join(QLatin1Char('\n'));
    for (const ordered_json& entry : world) {
        const QString name = parts::field(entry, "name");
        if (name.isEmpty()) continue;
        const QString category = json_text_or_empty(entry, "category");
        // World entries are split by exact category: item and equipment go to items, location goes
        // to locations, and every other category, including an empty one, goes to settings.
        if (category == QLatin1String("item") || category == QLatin1String("equipment"))
            lock.item_names.insert(name);
        else if (category == QLatin1String("location"))
            lock.location_names.insert(name);
        else
            lock.setting_names.insert(name);
    }
    for (const ordered_json& entry : map) {
        const QString name = parts::field(entry, "name");
        if (!name.isEmpty()) lock.location_names.insert(name);
    }

    // World rows scored by the chapter's terms and the requirement.
    QSet<QString> terms = focus;
    for (const char* key : {"items", "skills", "locations", "factions"})
        for (const QString& term : parts::texts_of(*selected, key)) terms.insert(term);
    // The previous chapter contributes items, skills and locations but not factions.
    for (const char* key : {"items", "skills", "locations"})
        for (const QString& term : parts::texts_of(*previous, key)) terms.insert(term);
    // Without this removal an empty term would be found in every haystack and add 4 to every row.
    terms.remove(QString());
    QList<parts::WorldRow> scored;
    for (const ordered_json& entry : world) {
        const QString name = json_text_or_empty(entry, "name");
        QStringList searchable{name};
        QStringList shown_fields;
        const ordered_json& fields = parts::member_of(entry, "fields");
        if (fields.is_object()) {
            for (const auto& item : fields.items()) {
                const QString value = json_text_or_empty(fields, item.key().c_str());
                searchable.append(value);
                if (!text::trimmed(value).isEmpty())
                    shown_fields.append(to_q(item.key()) + QLatin1Char('=') + text::trimmed(value));
            }
        }
        const QString haystack = searchable.join(QLatin1Char('\n'));
        // Scoring: +4 for each term in the name or field values, +8 when the requirement contains
        // the name, +1 once when any white-space piece of the haystack occurs in the requirement,
        // and +2 for a world_rule. An unmatched world_rule therefore scores 2 and is kept; a row
        // matching two terms and named in the requirement scores 16.
        int score = 0;
        for (const QString& term : terms)
            if (haystack.contains(term)) score += 4;
        if (!name.isEmpty() && requirement.contains(name)) score += 8;
        const QStringList pieces = parts::white_space_pieces(haystack);
        if (std::any_of(pieces.begin(), pieces.end(), [&](const QString& piece) { return requirement.contains(piece); }))
            score += 1;
        const QString category = json_text_or_empty(entry, "category");
        if (category == QLatin1String("world_rule")) score += 2;
        // Rows that score nothing are left out of the lock entirely.
        if (score <= 0) continue;
        QString line = QStringLiteral("- ") + parts::or_default(json_text_or_empty(entry, "category_label"), category) +
                       QStringLiteral("｜") + name;
        if (!shown_fields.isEmpty()) line += QStringLiteral("｜") + shown_fields.join(QStringLiteral("；"));
        scored.append({score, name, line});
    }
    // Highest score first; ties go by code point order of the name.
    std::stable_sort(scored.begin(), scored.end(), [](const parts::WorldRow& a, const parts::WorldRow& b) {
        if (a.score != b.score) return a.score > b.score;
        return text::compare_code_points(a.name, b.name) < 0;
    });

    QStringList lines{QStringLiteral("【本章相關人物｜程式直接查詢】")};
    const ordered_json& states = parts::member_of(timeline, "states");
    for (const ordered_json* character : relevant) lines.append(parts::character_block(*character, states));
    lines.append(QStringLiteral("【物品、能力與世界規則｜程式排序】"));
    // The placeholder line appears only when no row scored; otherwise at most MAX_WORLD_ROWS lines
    // follow.
    if (scored.isEmpty()) lines.append(QStringLiteral("- 本章未匹配到相關設定；不得用未知設定補空白。"));
    for (qsizetype i = 0; i < scored.size() && i < parts::MAX_WORLD_ROWS; ++i) lines.append(scored.at(i).line);
    lines << QString() << QStringLiteral("【時間與位置｜程式直接查詢】")
          << parts::anchor_line(QStringLiteral("上一章："), *previous, QStringLiteral("無"))
          << parts::anchor_line(QStringLiteral("本章："), *selected, QStringLiteral("未建立事件索引")) << QString()
          << QStringLiteral("【硬性限制】")
          << QStringLiteral("- 未列入正典的人物、能力、物品、地點或世界規則，不得直接寫成既成事實。")
          << QStringLiteral("- 若劇情確實需要新事實，只能先寫成候選，並在寫作後交由作者確認。")
          << QStringLiteral("- AI 可以判斷資料優先順序與補強表達，但不得變更上述程式查得的值。");
    // Trimming drops the surrounding white space of the joined text.
    lock.text = text::trimmed(lines.join(QLatin1Char('\n')));

    // The guard: the data the lock was read from, never the requirement, style or foreshadows. The
    // text of the object {characters, map, previous, selected, timeline, world} (keys sorted) is fed
    // piece by piece: each payload's text is encoded once and kept with it, so an unchanged payload
    // is not encoded again, and nothing is copied into an object of its own.
    JsonTextOptions options;
    // previous and selected are encoded with sorted keys and without ASCII escaping, so the hash
    // does not depend on the order of keys inside those rows.
    options.sort_keys = true;
    options.ensure_ascii = false;
    const auto payload_text = [&](const char* segment) -> std::string_view {
        const SegmentPayload* payload = loaded.segment(QString::fromLatin1(segment));
        // A missing segment is hashed as an empty array.
        return payload ? std::string_view(payload->sorted_text()) : std::string_view("[]");
    };
    Sha256Hasher hash;
    const auto add = [&](std::string_view text) { hash.add(QByteArrayView(text.data(), qsizetype(text.size()))); };
    // The literal keys, separators and braces rebuild the text of one JSON object with keys in
    // sorted order.
    add("{\"characters\": ");
    add(payload_text("character"));
    add(", \"map\": ");
    add(payload_text("map"));
    add(", \"previous\": ");
    add(dump_json(*previous, options));
    add(", \"selected\": ");
    add(dump_json(*selected, options));
    add(", \"timeline\": ");
    add(payload_text("timeline"));
    add(", \"world\": ");
    add(payload_text("world"));
    add("}");
    lock.source_hash = hash.hex();
    return lock;
}

NewFactReport CanonicalLockEngine::scan_new_facts(const QString& text, const CanonicalLock& lock) {
    NewFactReport report;
    report.checks = {QStringLiteral("人物名稱"), ABILITY_CATEGORY, ITEM_CATEGORY, LOCATION_CATEGORY};
    // Known names are case-folded and joined by newlines, and candidates are checked by substring.
    // So "赤霄" counts as known when "赤霄劍" is a known item.
    const auto known_text = [](const QSet<QString>& names) {
        return text::case_fold(QStringList(names.begin(), names.end()).join(QLatin1Char('\n')));
    };
    struct Pass {
        const RulePatternConstant& pattern;
        const QString& category;
        QString known;
    };
    // Candidates appear in pass order: abilities, items, persons, locations. Abilities are checked
    // against the free ability text, not against a name set.
    const std::array<Pass, 4> passes{{
        {parts::ABILITY_PATTERN, ABILITY_CATEGORY, text::case_fold(lock.ability_text)},
        {parts::ITEM_PATTERN, ITEM_CATEGORY, known_text(lock.item_names)},
        {parts::PERSON_PATTERN, PERSON_CATEGORY, known_text(lock.character_names)},
        {parts::LOCATION_PATTERN, LOCATION_CATEGORY, known_text(lock.location_names)},
    }};
    const RuleText subject(text);
    const qsizetype length = subject.length();
    // The key joins category and name, so the same name can still be reported once in each of two
    // categories.
    QSet<QString> reported;
    for (const Pass& pass : passes) {
        for (const RuleMatch& match : pass.pattern->every_match(subject)) {
            // The cap is checked before each match is handled, so the report holds at most
            // MAX_CANDIDATES candidates and returns as soon as it has them.
            if (report.candidates.size() >= NewFactReport::MAX_CANDIDATES) return report;
            const QString name = parts::cleaned_name(match);
            if (text::length(name) < parts::MIN_NAME_CHARS || GENERIC_CANDIDATES.contains(name)) continue;
            if (pass.known.contains(text::case_fold(name))) continue;
            const QString key = pass.category + QLatin1Char('\n') + name;
            if (reported.contains(key)) continue;
            reported.insert(key);
            // Clamped window: a match at 10–15 in a 40-character text gives max(0, 10−25)=0 and
            // min(40, 15+35)=40, so the evidence is the whole text.
            const qsizetype from = std::max<qsizetype>(0, match.start() - parts::EVIDENCE_BEFORE);
            const qsizetype to = std::min(length, match.end() + parts::EVIDENCE_AFTER);
            report.candidates.append({pass.category, name,
                                      diagnostic_text::collapse_white_space(subject.slice(from, to)),
                                      NewFactCandidate::DEFAULT_CONFIDENCE});
        }
    }
    return report;
}
