/*
 * Turns one chapter and the book's records into a ranked list of reference entries. build locates
 * the chapter by id and adds an overview entry. It then adds one entry per plot beat, character,
 * world entry, map entry and foreshadow, scoring each by whether it is planned for this chapter or
 * named in it. Last come the character states, worked out by the ledger over the chapters up to
 * this one. Names are looked up in a text made of the chapter's title, summary, notes and content
 * plus the related entities of beats assigned to the chapter. A stable sort by relevance, then
 * category order, then code-point title order fixes the order the panel lists.
 */
#include "app/chapters/desk/writing_reference_engine.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/text.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_debug/diagnostic_text.h"
#include "app/novel_debug/tracker_rules.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_repository.h"
#include "app/world/world_schema_registry.h"

#include <algorithm>
#include <array>

const QList<QPair<QString, QString>> WritingReferenceEntry::CATEGORY_LABELS = {
    {QStringLiteral("overview"), QStringLiteral("章節銜接")},   {QStringLiteral("outline"), QStringLiteral("大綱目標")},
    {QStringLiteral("character"), QStringLiteral("人物資料")},  {QStringLiteral("world"), QStringLiteral("世界設定")},
    {QStringLiteral("map"), QStringLiteral("地圖資料")},        {QStringLiteral("foreshadow"), QStringLiteral("伏筆追蹤")},
    {QStringLiteral("state"), QStringLiteral("人物狀態")},
};

WritingReferenceEntry::WritingReferenceEntry(QString category, QString title, QString summary, QString detail,
                                             int relevance, QString source_id)
    : category_(std::move(category)),
      title_(std::move(title)),
      summary_(std::move(summary)),
      detail_(std::move(detail)),
      relevance_(relevance),
      source_id_(std::move(source_id)) {
    // The order of the four folded texts is the category label, title, summary and detail. The
    // label is folded rather than the key, so searching "人物資料" finds character entries, while
    // "character" matches only where it occurs in the other texts.
    folded_[0] = text::case_fold(category_label());
    folded_[1] = text::case_fold(title_);
    folded_[2] = text::case_fold(summary_);
    folded_[3] = text::case_fold(detail_);
}

QString WritingReferenceEntry::category_label() const {
    // A linear scan of the seven pairs; an unknown key such as "misc" comes back unchanged, so the
    // entry still shows and can still be searched.
    for (const auto& [key, label] : CATEGORY_LABELS)
        if (key == category_) return label;
    return category_;
}

QString WritingReferenceEntry::search_key(const QString& keyword) { return text::case_fold(text::trimmed(keyword)); }

bool WritingReferenceEntry::matches(const QString& keyword) const { return matches_key(search_key(keyword)); }

bool WritingReferenceEntry::matches_key(const QString& key) const {
    // search_key of a blank box is empty, so a blank search shows every entry.
    if (key.isEmpty()) return true;
    return std::any_of(std::begin(folded_), std::end(folded_), [&](const QString& text) { return text.contains(key); });
}

int WritingReferenceResult::related_count() const {
    return int(std::count_if(entries.cbegin(), entries.cend(), [](const WritingReferenceEntry& entry) { return entry.related(); }));
}

int WritingReferenceEngine::category_order(const QString& category) {
    static const QStringList ORDER = {QStringLiteral("overview"), QStringLiteral("outline"),    QStringLiteral("character"),
                                      QStringLiteral("state"),    QStringLiteral("foreshadow"), QStringLiteral("world"),
                                      QStringLiteral("map")};
    const qsizetype index = ORDER.indexOf(category);
    // The seven listed keys get 0..6 and anything else gets 99, so an unknown category sorts after
    // all known ones at equal relevance.
    return index < 0 ? 99 : int(index);
}

std::optional<int> WritingReferenceEngine::chapter_from_reference(const TrackerChapterIndex& chapters,
                                                                   const QString& reference) {
    const QString wanted = text::trimmed(reference);
    if (wanted.isEmpty()) return std::nullopt;
    const int by_id = chapters.first_by_id(wanted);
    const int by_title = chapters.first_by_title(wanted);
    // The code treats values above 0 as a match. When both lookups match, the earlier chapter
    // wins: an id match at 5 and a title match at 3 give 3. When only one matches, max picks it,
    // because the other is not above 0.
    if (by_id > 0 || by_title > 0) return by_id > 0 && by_title > 0 ? std::min(by_id, by_title) : std::max(by_id, by_title);
    // Digits are read only when neither id nor title matched: "第12章" gives 12 in a book of at
    // least 12 chapters, while 0 or a number beyond the chapter count gives nothing.
    const std::optional<WholeNumber> number = WholeNumber::first_digit_run(wanted);
    if (number && *number >= 1 && *number <= chapters.chapter_count()) return int(*number->to_int64());
    return std::nullopt;
}

namespace {

using Entry = WritingReferenceEntry;

const QString REFERENCE_NONE = QStringLiteral("無");
const QString REFERENCE_UNFILLED = QStringLiteral("尚未填寫");

// The labels of the character fields the reference shows, in its order.
const std::array<QPair<QString CharacterFields::*, QString>, 15> REFERENCE_CHARACTER_FIELDS = {{
    {&CharacterFields::name, QStringLiteral("姓名")},
    {&CharacterFields::alias, QStringLiteral("別名")},
    {&CharacterFields::age, QStringLiteral("年齡")},
    {&CharacterFields::role, QStringLiteral("定位")},
    {&CharacterFields::status, QStringLiteral("狀態")},
    {&CharacterFields::appearance, QStringLiteral("外觀")},
    {&CharacterFields::personality, QStringLiteral("性格")},
    {&CharacterFields::goals, QStringLiteral("目標")},
    {&CharacterFields::abilities, QStringLiteral("能力")},
    {&CharacterFields::weaknesses, QStringLiteral("弱點")},
    {&CharacterFields::background, QStringLiteral("背景")},
    {&CharacterFields::relationships, QStringLiteral("關係")},
    {&CharacterFields::secrets, QStringLiteral("秘密")},
    {&CharacterFields::tags, QStringLiteral("標籤")},
    {&CharacterFields::notes, QStringLiteral("備註")},
}};

bool reference_is_blank(const QString& value) { return text::trimmed_view(value).isEmpty(); }

// Whether a name (not blank) occurs in the text: a blank name names nothing.
bool names_in(const QString& source, const QString& name) {
    // " 林 " is looked for as "林". The empty check matters because QString::contains with an empty
    // needle is true, which would mark every character without an alias as related.
    const QStringView trimmed = text::trimmed_view(name);
    return !trimmed.isEmpty() && source.contains(trimmed);
}

QString chapter_preview(const QString& content) {
    const QString collapsed = diagnostic_text::collapse_white_space(content);
    // Whitespace runs are collapsed before measuring, so the limit of 120 counts the text as
    // shown; longer text keeps 120 characters plus the ellipsis.
    if (text::length(collapsed) <= WritingReferenceEngine::PREVIEW_LENGTH) return collapsed;
    return text::left(collapsed, WritingReferenceEngine::PREVIEW_LENGTH) + QStringLiteral("…");
}

QString chapter_label(int position, const Chapter& chapter) {
    return QStringLiteral("第 ") + QString::number(position) + QStringLiteral(" 章《") + chapter.title + QStringLiteral("》");
}

Entry overview_entry(const NovelDocument& document, int position) {
    // The position is 1-based and build passes only a position it found in the document, so
    // position - 1 is in range.
    const Chapter& chapter = document.chapters[position - 1];
    QStringList lines = {
        QStringLiteral("目前：") + chapter_label(position, chapter),
        QStringLiteral("本章摘要：") + (reference_is_blank(chapter.summary) ? REFERENCE_UNFILLED : chapter.summary),
        QStringLiteral("本章備註：") + (reference_is_blank(chapter.notes) ? REFERENCE_NONE : chapter.notes),
        QStringLiteral("正文字數：") + text::with_thousands(text::solid_length(chapter.content)),
    };
    const auto neighbour = [&](const QString& word, const Chapter& other) {
        // A neighbour with a blank summary is described by a preview of its content instead.
        lines << word + QStringLiteral("《") + other.title + QStringLiteral("》：") +
                     (reference_is_blank(other.summary) ? chapter_preview(other.content) : other.summary);
    };
    if (position > 1) neighbour(QStringLiteral("上一章"), document.chapters[position - 2]);
    // A chapter follows only when position is below the count: in a 10-chapter book, chapter 10
    // gets no next line and chapter 1 gets no previous line.
    if (position < document.chapters.size()) neighbour(QStringLiteral("下一章"), document.chapters[position]);
    // 200 is above every other score build assigns (the highest is 120), so the overview always
    // sorts first.
    return Entry(QStringLiteral("overview"), QStringLiteral("本章與前後章銜接"), chapter_label(position, chapter),
                 lines.join(u'\n'), 200, chapter.chapter_id);
}

QString character_detail(const Character& character) {
    QStringList lines;
    for (const auto& [member, label] : REFERENCE_CHARACTER_FIELDS) {
        // The pointer to member reads each listed field in table order; blank fields are skipped,
        // so a character with only a name yields a single line.
        const QString& value = character.*member;
        if (!reference_is_blank(value)) lines << label + QStringLiteral("：") + value;
    }
    return lines.join(u'\n');
}

QString world_detail(const WorldEntry& entry, const WorldSchemaRegistry& registry) {
    QStringList lines = {QStringLiteral("分類：") + registry.label(entry.category), QStringLiteral("名稱：") + entry.name};
    if (!entry.tags.isEmpty()) lines << QStringLiteral("標籤：") + entry.tags.join(QStringLiteral("、"));
    const CategoryFields fields = registry.fields(entry.category);
    for (const auto& [key, value] : entry.fields) {
        if (reference_is_blank(value)) continue;
        QString label = key;
        // A field key that the registry does not list for this category keeps its raw key as the
        // label.
        for (const auto& [field_key, field_label] : fields) {
            if (field_key == key) {
                label = field_label;
                break;
            }
        }
        lines << label + QStringLiteral("：") + value;
    }
    return lines.join(u'\n');
}

QString state_detail(const CharacterState& state, const QString& chapter_title) {
    const auto listed = [](const QStringList& items, const QString& none) {
        return items.isEmpty() ? none : items.join(QStringLiteral("、"));
    };
    return QStringList{
        QStringLiteral("截至《") + chapter_title + QStringLiteral("》結束的保守推論狀態"),
        QStringLiteral("人物：") + state.character_name(),
        QStringLiteral("年齡：") + state.age(),
        QStringLiteral("生命：") + state.life() + QStringLiteral("｜傷勢：") + state.health(),
        QStringLiteral("位置：") + state.location(),
        QStringLiteral("物品／裝備：") + listed(state.items(), QStringLiteral("未追蹤到")),
        QStringLiteral("已知技能：") + listed(state.known_skills(), QStringLiteral("未設定")),
        QStringLiteral("正文使用技能：") + listed(state.used_skills(), QStringLiteral("未追蹤到")),
    }.join(u'\n');
}

}  // namespace

WritingReferenceResult WritingReferenceEngine::build(const NovelDocument& document, const QString& chapter_id,
                                                     const QList<Character>& characters,
                                                     const QList<WorldEntry>& world_entries,
                                                     const QList<MapEntry>& map_entries,
                                                     const StoryDesignDocument& story_design,
                                                     const WorldSchemaRegistry& schema_registry) const {
    WritingReferenceResult result;
    result.chapter_id = chapter_id;
    const TrackerChapterIndex chapters(document);
    // An empty id skips the lookup. An id that is not found also gives 0, and the result then
    // carries that id with no title and no entries.
    const int position = chapter_id.isEmpty() ? 0 : chapters.first_by_id(chapter_id);
    if (position == 0) return result;
    const Chapter& chapter = document.chapters[position - 1];
    result.chapter_title = chapter.title;
    const QString chapter_source =
        QStringList{chapter.title, chapter.summary, chapter.notes, chapter.content}.join(u'\n');
    QList<Entry>& entries = result.entries;
    entries.append(overview_entry(document, position));

    // Pointers are sorted so the story design itself is left untouched: beats go by order, then by
    // title in code-point order, and the stable sort keeps the input order of full ties.
    QList<const PlotBeat*> beats;
    for (const PlotBeat& beat : story_design.beats) beats << &beat;
    std::stable_sort(beats.begin(), beats.end(), [](const PlotBeat* a, const PlotBeat* b) {
        if (a->order != b->order) return a->order < b->order;
        return text::compare_code_points(a->title, b->title) < 0;
    });
    QString extra;
    for (const PlotBeat* beat : beats) {
        // A nullopt never equals a position, so a beat whose chapter cannot be read is never
        // current.
        const bool current = chapter_from_reference(chapters, beat->chapter_ref) == position;
        // The related entities of beats in this chapter join the search text, so a name listed
        // there counts as related even when the prose never mentions it.
        if (current) extra += u'\n' + beat->related_entities;
        // isEmpty, not blank, decides here, so a whitespace-only purpose is still chosen over the
        // outcome.
        QString goal = !beat->purpose.isEmpty()   ? beat->purpose
                       : !beat->outcome.isEmpty() ? beat->outcome
                                                  : QStringLiteral("尚未填寫節點目的");
        // The score is 120 for this chapter, 25 for a beat with no chapter and 10 for a beat
        // placed elsewhere; only 120 reaches RELATED_RELEVANCE (80).
        const int relevance = current ? 120 : reference_is_blank(beat->chapter_ref) ? 25 : 10;
        entries.append(Entry(QStringLiteral("outline"), QString::number(beat->order) + QStringLiteral(". ") + beat->title,
                             (current ? QStringLiteral("本章目標｜") : QString()) + goal, beat->to_context(), relevance,
                             beat->beat_id));
    }
    // The text is complete only after all beats are read, which is why beats come before the
    // characters, world, map and state entries that use it.
    const QString related_source = chapter_source + extra;

    for (const Character& character : characters) {
        const bool related = names_in(related_source, character.name) || names_in(related_source, character.alias);
        QStringList facts;
        // The summary joins role, status and age in that order with "｜", skipping blanks; with all
        // three blank it falls back to the placeholder.
        for (const QString* value : {&character.role, &character.status, &character.age})
            if (!reference_is_blank(*value)) facts << *value;
        entries.append(Entry(QStringLiteral("character"), character.name,
                             facts.isEmpty() ? QStringLiteral("人物完整資料") : facts.join(QStringLiteral("｜")),
                             character_detail(character), related ? 110 : 20, character.character_id));
    }
    for (const WorldEntry& entry : world_entries) {
        // A world entry is related when its name or any one of its tags is named.
        const bool related = names_in(related_source, entry.name) ||
                             std::any_of(entry.tags.cbegin(), entry.tags.cend(),
                                         [&](const QString& tag) { return names_in(related_source, tag); });
        entries.append(Entry(QStringLiteral("world"), entry.name, schema_registry.label(entry.category),
                             world_detail(entry, schema_registry), related ? 100 : 10, entry.entry_id));
    }
    for (const MapEntry& entry : map_entries) {
        entries.append(Entry(QStringLiteral("map"), entry.name, entry.kind, entry.to_context(),
                             names_in(related_source, entry.name) ? 100 : 10, entry.entry_id));
    }
    for (const ForeshadowItem& item : story_design.foreshadows) {
        const bool planned_here = chapter_from_reference(chapters, item.planted_chapter) == position ||
                                  chapter_from_reference(chapters, item.payoff_chapter) == position;
        // The score is 115 when the item is planted or paid off here, and 95 when its title
        // appears in the chapter's own text. Only chapter_source is searched here, so beat
        // entities do not count. Any other item scores 30.
        const int relevance = planned_here ? 115 : names_in(chapter_source, item.title) ? 95 : 30;
        entries.append(Entry(QStringLiteral("foreshadow"), item.title,
                             foreshadow_status_label(item.status) + QStringLiteral("｜重要度 ") +
                                 QString::number(item.importance) + QStringLiteral("/5"),
                             item.to_context(), relevance, item.item_id));
    }

    // so_far holds chapters 1..position, so the ledger sees the current chapter but none after it;
    // the states are those at this chapter's end, which is what the heading in state_detail says.
    const NovelDocument so_far(document.novel_title, document.chapters.mid(0, position));
    const StateLedgerResult ledger = ledger_engine_.build(so_far, characters, world_entries, map_entries);
    for (const CharacterState& state : ledger.states) {
        entries.append(Entry(QStringLiteral("state"), state.character_name(),
                             state.life() + QStringLiteral("｜") + state.health() + QStringLiteral("｜") + state.location(),
                             state_detail(state, chapter.title),
                             names_in(related_source, state.character_name()) ? 105 : 25, state.character_id()));
    }

    // A related character (110) comes before a related world entry (100). At an equal 100, world
    // (order 5) comes before map (6), and titles settle the rest.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.relevance() != b.relevance()) return a.relevance() > b.relevance();
        const int order_a = category_order(a.category());
        const int order_b = category_order(b.category());
        if (order_a != order_b) return order_a < order_b;
        return text::compare_code_points(a.title(), b.title()) < 0;
    });
    return result;
}

WritingReferenceResult WritingReferenceEngine::build_from_stored_book(const QString& project_root,
                                                                      const QString& chapter_id) const {
    const BookPaths paths(project_root);
    const WorldSchemaRegistry registry(project_root);
    // Every store is read on this call, so the reference reflects the stores as they are now; an
    // error raised by any of them propagates out of this method.
    const NovelDocument document = NovelRepository(paths.novel()).load();
    const QList<Character> characters = CharacterRepository(paths.characters()).load_all();
    const QList<WorldEntry> world_entries = WorldRepository(paths.world()).load_all();
    const QList<MapEntry> map_entries = MapRepository(paths.map()).load_all();
    const StoryDesignDocument design = StoryDesignRepository(paths.story_design()).load();
    return build(document, chapter_id, characters, world_entries, map_entries, design, registry);
}
