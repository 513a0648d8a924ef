// The analysis of ChapterLinkedUpdateCoordinator: the chapter's links and foreshadows, the sentence
// rules, the candidates of the semantic pipeline, the conflicts between them and the limit.
#include "app/chapters/desk/chapter_linked_update_coordinator.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/common/token_scanner.h"
#include "app/entity_links/entity_types.h"
#include "app/manuscript_analysis/manuscript_semantic_pipeline.h"

#include <QHash>

#include <map>
#include <set>
#include <vector>

namespace {

using Coordinator = ChapterLinkedUpdateCoordinator;
using Candidate = LinkedUpdateCandidate;

// The relation types written into link payloads: REL_APPEARANCE for characters, REL_SCENE for map
// entries and world entries of the location category, REL_MENTION for every other world entry, and
// REL_EVIDENCE for foreshadows.
const QString REL_APPEARANCE = QStringLiteral("正文出場");
const QString REL_SCENE = QStringLiteral("正文場景");
const QString REL_MENTION = QStringLiteral("正文提及");
const QString REL_EVIDENCE = QStringLiteral("正文證據");
// The "before" text shown on every link candidate, both the chapter links of step 2 and the
// recognised links of step 4.
const QString NOT_YET_LINKED = QStringLiteral("尚未建立");
// The confidence label that pipeline_candidate compares against to tick a candidate by default;
// rule_candidate gives it to every rule candidate, so all sentence-rule and link candidates start
// ticked.
const QString HIGH = QStringLiteral("高");
const QString CATEGORY_LOCATION = QStringLiteral("location");
// The mention categories that add_mentions turns into new world entries; a non-character mention
// whose category is not in this list yields no candidate.
const QStringList NEW_WORLD_CATEGORIES = {QStringLiteral("pet"),     QStringLiteral("item"),
                                          QStringLiteral("skill"),   QStringLiteral("faction"),
                                          QStringLiteral("monster"), QStringLiteral("location"),
                                          QStringLiteral("equipment")};
// Searched in this order in a pet mention's evidence, and the first word found becomes role_type,
// so the order decides the result when the evidence holds several of them.
const QStringList PET_ROLE_WORDS = {QStringLiteral("戰寵"), QStringLiteral("契約獸"), QStringLiteral("召喚獸"),
                                    QStringLiteral("靈寵"), QStringLiteral("獸寵"),   QStringLiteral("坐騎"),
                                    QStringLiteral("寵物")};
// Maps an event type to the category shown on its story-event candidate; a type missing here gets
// the fallback label in event_label.
const QList<QPair<QString, QString>> EVENT_LABELS = {
    {QStringLiteral("dialogue"), QStringLiteral("人物發言")},
    {QStringLiteral("location"), QStringLiteral("人物位置事件")},
    {QStringLiteral("item_gain"), QStringLiteral("取得物品事件")},
    {QStringLiteral("item_loss"), QStringLiteral("失去物品事件")},
    {QStringLiteral("information"), QStringLiteral("獲得情報事件")},
    {QStringLiteral("relationship"), QStringLiteral("人物關係事件")},
};

// The texts of a narrative event that a story-event candidate carries, in the payload's order
// (after "sequence", before the score and the two lists).
const std::pair<const char*, QString NarrativeEvent::Fields::*> NARRATIVE_EVENT_TEXTS[] = {
    {"event_type", &NarrativeEvent::Fields::event_type},
    {"actor_name", &NarrativeEvent::Fields::actor_name},
    {"target_name", &NarrativeEvent::Fields::target_name},
    {"target_category", &NarrativeEvent::Fields::target_category},
    {"location_name", &NarrativeEvent::Fields::location_name},
    {"content", &NarrativeEvent::Fields::content},
    {"reason", &NarrativeEvent::Fields::reason},
    {"action", &NarrativeEvent::Fields::action},
    {"object_name", &NarrativeEvent::Fields::object_name},
    {"recipient_name", &NarrativeEvent::Fields::recipient_name},
    {"time_text", &NarrativeEvent::Fields::time_text},
    {"actor_id", &NarrativeEvent::Fields::actor_id},
    {"object_id", &NarrativeEvent::Fields::object_id},
    {"recipient_id", &NarrativeEvent::Fields::recipient_id},
    {"location_id", &NarrativeEvent::Fields::location_id},
    {"evidence_id", &NarrativeEvent::Fields::evidence_id},
};

// Linear search of EVENT_LABELS; the first pair whose type matches exactly wins.
QString event_label(const QString& event_type) {
    for (const auto& [type, label] : EVENT_LABELS)
        if (type == event_type) return label;
    return QStringLiteral("正文事件");
}

// Shows an empty stored value as Coordinator::UNSET, so the "before" texts and the equality checks
// against new values treat empty and unset alike.
QString or_unset(const QString& value) { return value.isEmpty() ? Coordinator::UNSET : value; }

// Returns the value of the first custom field whose key equals the label, or an empty string when
// there is none, which or_unset then shows as UNSET.
QString custom_field(const Character& character, const QString& label) {
    for (const auto& [key, value] : character.custom_fields)
        if (key == label) return value;
    return QString();
}

// Converts each text with to_std into a JSON array, keeping the list's order.
ordered_json json_list(const QStringList& texts) {
    ordered_json list = ordered_json::array();
    for (const QString& text : texts) list.push_back(to_std(text));
    return list;
}

// What the pipeline said of a finding: its label, score and explanation; ticked only at "高".
struct PipelineConfidence {
    // Compared with HIGH to decide default_selected.
    QString label;
    int score = 0;
    // The pipeline's explanation of the score, copied into the candidate's score_breakdown.
    QStringList breakdown;
};

// The candidate id comes from _candidate_id over id_parts, and CandidateList keeps only the first
// candidate of each id. Only a label equal to HIGH ticks the candidate.
Candidate pipeline_candidate(const QStringList& id_parts, const QString& category, const QString& title,
                             const QString& evidence, const QString& before, const QString& after,
                             const QString& change_type, ordered_json payload, const PipelineConfidence& confidence) {
    return Candidate({.candidate_id = Coordinator::_candidate_id(id_parts),
                      .category = category,
                      .title = title,
                      .evidence = evidence,
                      .before = before,
                      .after = after,
                      .change_type = change_type,
                      .payload = std::move(payload),
                      .confidence = confidence.label,
                      .default_selected = confidence.label == HIGH,
                      .confidence_score = confidence.score,
                      .score_breakdown = confidence.breakdown});
}

// A candidate made by the sentence rules: "高", ticked, no score.
Candidate rule_candidate(const QStringList& id_parts, const QString& category, const QString& title,
                         const QString& evidence, const QString& before, const QString& after,
                         const QString& change_type, ordered_json payload) {
    return pipeline_candidate(id_parts, category, title, evidence, before, after, change_type, std::move(payload),
                              {HIGH, 0, {}});
}

// The stores as one analysis reads them.
struct AnalysisStores {
    // Each store is loaded once per analyze call, and every step reads these same lists by index.
    QList<Character> characters;
    QList<WorldEntry> world;
    QList<MapEntry> map;
    StoryDesignDocument design;
    // One signature per stored link, so add_link and add_relations can skip a link that already
    // exists without searching the links themselves.
    std::set<EntityLinkSignature> link_signatures;
};

// Which stored records each sentence names, found in one pass of a word scanner over the sentence
// for the names of every record at once (not one search per record).
class SentenceHits {
public:
    // For each sentence, the records it names, each in store order.
    struct Hits {
        // Indices into stores.characters, sorted ascending with no repeats within one sentence.
        std::vector<int> characters;
        std::vector<int> world;
        std::vector<int> map;
    };

    // Builds one word list with a parallel owners vector, so each word index the scanner reports
    // maps back to its record kind and index. A character adds one word per token from
    // _character_tokens; map entries, world entries and foreshadows add only their name or title.
    SentenceHits(const AnalysisStores& stores, const QStringList& sentences) {
        enum Kind { CHARACTER, MAP, WORLD, FORESHADOW };
        struct Owner {
            Kind kind;
            int index;
        };
        QStringList words;
        std::vector<Owner> owners;
        const auto add = [&](const QString& word, Kind kind, int index) {
            words.append(word);
            owners.push_back({kind, index});
        };
        for (int i = 0; i < stores.characters.size(); ++i)
            for (const QString& token : Coordinator::_character_tokens(stores.characters[i])) add(token, CHARACTER, i);
        for (int i = 0; i < stores.map.size(); ++i) add(stores.map[i].name, MAP, i);
        for (int i = 0; i < stores.world.size(); ++i) add(stores.world[i].name, WORLD, i);
        for (int i = 0; i < stores.design.foreshadows.size(); ++i) add(stores.design.foreshadows[i].title, FORESHADOW, i);
        // The scanner is built once over all words and then run on each sentence in turn.
        const TokenScanner scanner(words);

        // -1 means the record is named in no sentence; a value is set only on the first sentence
        // that names it.
        first_character.assign(stores.characters.size(), -1);
        first_map.assign(stores.map.size(), -1);
        first_world.assign(stores.world.size(), -1);
        first_foreshadow.assign(stores.design.foreshadows.size(), -1);
        // Each *_seen entry holds the last sentence in which that record was added to the hits.
        // For example, if a character's name and another of its tokens both occur in sentence 3,
        // the record is still listed once for sentence 3.
        std::vector<int> character_seen(stores.characters.size(), -1);
        std::vector<int> map_seen(stores.map.size(), -1);
        std::vector<int> world_seen(stores.world.size(), -1);
        // Reused across sentences to hold the word indices found in one sentence.
        std::vector<int> found;
        per_sentence.resize(sentences.size());
        for (int s = 0; s < sentences.size(); ++s) {
            // Reports indices into words, and therefore into owners, for the words occurring in
            // this sentence.
            scanner.occurring_words(sentences[s], found);
            Hits& hits = per_sentence[s];
            for (const int word : found) {
                const Owner owner = owners[word];
                switch (owner.kind) {
                    case CHARACTER:
                        mark(owner.index, s, character_seen, first_character, hits.characters);
                        break;
                    case MAP:
                        mark(owner.index, s, map_seen, first_map, hits.map);
                        break;
                    case WORLD:
                        mark(owner.index, s, world_seen, first_world, hits.world);
                        break;
                    case FORESHADOW:
                        // Foreshadows are not kept per sentence; only the first sentence naming
                        // each title is recorded, for use as its evidence.
                        if (first_foreshadow[owner.index] < 0) first_foreshadow[owner.index] = s;
                        break;
                }
            }
            // Sorting puts the hits in store order whatever order the scanner reports words in, so
            // the rules visit records in a stable order.
            std::sort(hits.characters.begin(), hits.characters.end());
            std::sort(hits.map.begin(), hits.map.end());
            std::sort(hits.world.begin(), hits.world.end());
        }
    }

    // Indexed like the sentences passed in, one Hits per sentence.
    std::vector<Hits> per_sentence;
    // The first sentence naming each record, -1 for none.
    std::vector<int> first_character;
    std::vector<int> first_map;
    std::vector<int> first_world;
    std::vector<int> first_foreshadow;

private:
    // Adds the record to this sentence's hits at most once, using seen to spot a repeat within the
    // same sentence, and records the first sentence that names it.
    static void mark(int index, int sentence, std::vector<int>& seen, std::vector<int>& first, std::vector<int>& hits) {
        if (seen[index] == sentence) return;
        seen[index] = sentence;
        hits.push_back(index);
        if (first[index] < 0) first[index] = sentence;
    }
};

// The candidates of one analysis, in the order they are made; the first of an id wins.
class CandidateList {
public:
    // Delegates to _append_candidate, which is given the set of ids already taken; per the class
    // comment, a later candidate with the same id is dropped.
    void add(Candidate candidate) { Coordinator::_append_candidate(list, keys, std::move(candidate)); }

    QList<Candidate> list;

private:
    // The candidate ids accepted so far, maintained by _append_candidate.
    QSet<QString> keys;
};

class ChapterAnalysis {
public:
    // sentences_ is declared before hits_, so it is initialised first; hits_ is built from it, and
    // changing the member order would hand the scanner an unbuilt list.
    ChapterAnalysis(const Chapter& chapter, const AnalysisStores& stores)
        : chapter_(chapter), stores_(stores), sentences_(Coordinator::_sentences(chapter.content)),
          hits_(stores, sentences_) {}

    void add_links_and_foreshadows();
    void add_sentence_rules();
    void add_pipeline_findings(const SemanticAnalysisResult& result);

    // Returns a copy in creation order; analyze then passes it through conflict resolution and the
    // limit.
    QList<Candidate> candidates() const { return candidates_.list; }

private:
    void add_link(const QString& category, const QString& title, const QString& relation, const QString& target_type,
                  const QString& target_id, int sentence);
    void add_location_rule(const QString& sentence, const Character& character,
                           const SentenceHits::Hits& hits);
    void add_owner_rule(const QString& sentence, const Character& character, const SentenceHits::Hits& hits);
    void add_skill_rule(const QString& sentence, const Character& character, const SentenceHits::Hits& hits);
    void add_pet_rules(const QString& sentence, const SentenceHits::Hits& hits);
    void add_pet_field(const WorldEntry& pet, const QString& field, const QString& label, const QString& value,
                       const QString& sentence);
    const RulePattern& pet_level_pattern(const QString& name);
    void add_mentions(const EntityRecognitionResult& entities);
    void add_relations(const EntityRecognitionResult& entities);
    void add_events(const QList<NarrativeEvent>& events);

    // Held by reference, so the chapter and the stores must outlive the analysis; in analyze both
    // are locals declared before it.
    const Chapter& chapter_;
    const AnalysisStores& stores_;
    const QStringList sentences_;
    const SentenceHits hits_;
    CandidateList candidates_;
    // Filled by add_mentions and read by add_relations, so mentions must be processed before
    // relations, as add_pipeline_findings does.
    QSet<QString> new_character_names_;  // case-folded
    // One compiled level pattern per pet name, built on first use by pet_level_pattern.
    std::map<QString, RulePattern> pet_level_patterns_;
};

// ---- Step 2: links from the chapter to what it names, and foreshadows planted

void ChapterAnalysis::add_link(const QString& category, const QString& title, const QString& relation,
                               const QString& target_type, const QString& target_id, int sentence) {
    // An identical stored link from this chapter to the target means there is nothing to propose.
    if (stores_.link_signatures.contains(Coordinator::_link_signature(entity_types::CHAPTER, chapter_.chapter_id,
                                                                      relation, target_type, target_id)))
        return;
    ordered_json payload = {{"source_type", to_std(entity_types::CHAPTER)},
                            {"source_id", to_std(chapter_.chapter_id)},
                            {"relation_type", to_std(relation)},
                            {"target_type", to_std(target_type)},
                            {"target_id", to_std(target_id)}};
    // The evidence is the first sentence that names the target, and the id folds the relation's
    // case, so repeated calls with the same target yield one candidate.
    candidates_.add(rule_candidate({QStringLiteral("link"), entity_types::CHAPTER, chapter_.chapter_id,
                                    text::case_fold(relation), target_type, target_id},
                                   category, title, sentences_[sentence], NOT_YET_LINKED, relation,
                                   Candidate::ENTITY_LINK, std::move(payload)));
}

void ChapterAnalysis::add_links_and_foreshadows() {
    // Shared opening of every link title in this step; each title appends the target's name and a
    // closing phrase.
    const QString to = QStringLiteral("建立「") + chapter_.title + QStringLiteral(" → ");
    // Characters, map entries, world entries and foreshadows are linked in that order, which is
    // also their order in the candidate list and so before the sentence rules when the limit
    // applies.
    for (int i = 0; i < stores_.characters.size(); ++i) {
        if (hits_.first_character[i] < 0) continue;
        const Character& character = stores_.characters[i];
        add_link(QStringLiteral("人物出場"), to + character.name + QStringLiteral("」出場聯動"), REL_APPEARANCE,
                 entity_types::CHARACTER, character.character_id, hits_.first_character[i]);
    }
    for (int i = 0; i < stores_.map.size(); ++i) {
        if (hits_.first_map[i] < 0) continue;
        const MapEntry& place = stores_.map[i];
        add_link(QStringLiteral("地點場景"), to + place.name + QStringLiteral("」場景聯動"), REL_SCENE,
                 entity_types::map_type(place.kind), place.entry_id, hits_.first_map[i]);
    }
    for (int i = 0; i < stores_.world.size(); ++i) {
        if (hits_.first_world[i] < 0) continue;
        const WorldEntry& entry = stores_.world[i];
        // A world entry of the location category is linked as a scene, like a map entry; every
        // other category is linked as a mention.
        const bool location = entry.category == CATEGORY_LOCATION;
        const QString relation = location ? REL_SCENE : REL_MENTION;
        add_link(location ? QStringLiteral("地點場景") : QStringLiteral("設定提及"),
                 to + entry.name + QStringLiteral("」") + relation + QStringLiteral("聯動"), relation,
                 entity_types::world_type(entry.category), entry.entry_id, hits_.first_world[i]);
    }
    // A foreshadow counts as planted in the first sentence that contains its title.
    for (int i = 0; i < stores_.design.foreshadows.size(); ++i) {
        const int sentence = hits_.first_foreshadow[i];
        if (sentence < 0) continue;
        const ForeshadowItem& foreshadow = stores_.design.foreshadows[i];
        add_link(QStringLiteral("伏筆證據"), to + foreshadow.title + QStringLiteral("」伏筆證據聯動"), REL_EVIDENCE,
                 entity_types::FORESHADOW, foreshadow.item_id, sentence);
        // Offered even when the evidence link exists already.
        if (foreshadow.status != ForeshadowItem::PLANNED) continue;
        // Only a PLANNED foreshadow gets a status candidate. Its id holds just the item id, so one
        // foreshadow yields at most one status candidate per analysis.
        candidates_.add(rule_candidate(
            {QStringLiteral("foreshadow_status"), foreshadow.item_id}, QStringLiteral("伏筆狀態"),
            QStringLiteral("將伏筆「") + foreshadow.title + QStringLiteral("」標記為已埋下"), sentences_[sentence],
            QStringLiteral("預計埋設"), QStringLiteral("已埋下（") + chapter_.title + QStringLiteral("）"),
            Candidate::FORESHADOW_STATUS, {{"item_id", to_std(foreshadow.item_id)}}));
    }
}

// ---- Step 3: the sentence rules

void ChapterAnalysis::add_sentence_rules() {
    // Runs the rules sentence by sentence, and each candidate's evidence is the sentence itself.
    for (int s = 0; s < sentences_.size(); ++s) {
        const QString& sentence = sentences_[s];
        const SentenceHits::Hits& hits = hits_.per_sentence[s];
        // The character rules run only when a sentence names exactly one character, so the change
        // is attributed to that character; a sentence naming two characters gets none of them. The
        // pet rules run on every sentence.
        if (hits.characters.size() == 1) {
            const Character& character = stores_.characters[hits.characters.front()];
            add_location_rule(sentence, character, hits);
            add_owner_rule(sentence, character, hits);
            add_skill_rule(sentence, character, hits);
        }
        add_pet_rules(sentence, hits);
    }
}

// The first match of the verbs, when the sentence asserts it (not negated, not supposed).
bool asserted_verb(const RulePattern& verbs, const QString& sentence) {
    // Only the verbs' first match is tested; if that match is not asserted, a later asserted match
    // in the same sentence does not count.
    const RuleMatch match = verbs.search(sentence);
    return match && Coordinator::_asserted_at(sentence, match.start());
}

void ChapterAnalysis::add_location_rule(const QString& sentence, const Character& character,
                                        const SentenceHits::Hits& hits) {
    // The sentence must contain an asserted location verb before any place is considered.
    if (!asserted_verb(Coordinator::LOCATION_VERBS, sentence)) return;
    // The known places: every map entry, then the world's locations.
    QStringList places;
    // Places are collected by name without repeats, so a map entry and a world location sharing
    // one name count as one place.
    for (const int i : hits.map)
        if (!places.contains(stores_.map[i].name)) places.append(stores_.map[i].name);
    for (const int i : hits.world)
        if (stores_.world[i].category == CATEGORY_LOCATION && !places.contains(stores_.world[i].name))
            places.append(stores_.world[i].name);
    // Exactly one distinct place is required; with none, or with two such as a departure and an
    // arrival, the rule proposes nothing.
    if (places.size() != 1) return;
    const QString& place = places.front();
    const QString before = or_unset(custom_field(character, Coordinator::LOCATION_FIELD));
    // A character already recorded at this place needs no candidate.
    if (before == place) return;
    // The id includes the place, so two sentences naming different places give two candidates;
    // step 5 then drops both because they disagree.
    candidates_.add(rule_candidate({QStringLiteral("character_location"), character.character_id, place},
                                   QStringLiteral("人物位置"),
                                   QStringLiteral("更新「") + character.name + QStringLiteral("」目前位置"), sentence,
                                   before, place, Candidate::CHARACTER_LOCATION,
                                   {{"character_id", to_std(character.character_id)},
                                    {"character_name", to_std(character.name)},
                                    {"location", to_std(place)}}));
}

// The payload shape of WORLD_FIELD candidates; conflict_key reads category, name and field from
// it, and merged_users reads value.
ordered_json world_field_payload(const WorldEntry& entry, const QString& field, const QString& value) {
    return {{"entry_id", to_std(entry.entry_id)},
            {"category", to_std(entry.category)},
            {"name", to_std(entry.name)},
            {"field", to_std(field)},
            {"value", to_std(value)}};
}

void ChapterAnalysis::add_owner_rule(const QString& sentence, const Character& character,
                                     const SentenceHits::Hits& hits) {
    // Every item or equipment named in the sentence is proposed to be owned by the one character
    // the sentence names.
    if (!asserted_verb(Coordinator::OWNER_VERBS, sentence)) return;
    for (const int i : hits.world) {
        const WorldEntry& item = stores_.world[i];
        if (item.category != QLatin1String("item") && item.category != QLatin1String("equipment")) continue;
        const QString before = or_unset(item.field(QStringLiteral("owner")));
        // Skips an item already recorded as owned by this character, comparing by exact name.
        if (before == character.name) continue;
        candidates_.add(rule_candidate({QStringLiteral("world_owner"), item.entry_id, character.character_id},
                                       QStringLiteral("物品持有"),
                                       QStringLiteral("更新「") + item.name + QStringLiteral("」持有者"), sentence, before,
                                       character.name, Candidate::WORLD_FIELD,
                                       world_field_payload(item, QStringLiteral("owner"), character.name)));
    }
}

// Adds the sentence's character to the users of each skill the sentence names.
void ChapterAnalysis::add_skill_rule(const QString& sentence, const Character& character,
                                     const SentenceHits::Hits& hits) {
    if (!asserted_verb(Coordinator::SKILL_VERBS, sentence)) return;
    for (const int i : hits.world) {
        const WorldEntry& skill = stores_.world[i];
        if (skill.category != QLatin1String("skill")) continue;
        // Stored users are split by _split_names and compared by exact name to the character.
        const QStringList users = Coordinator::_split_names(skill.field(QStringLiteral("users")));
        if (users.contains(character.name)) continue;
        // Example: stored users A and B with character C gives a before of "A、B" and an after of
        // "A、B、C"; with no stored users the before is UNSET and the after is just "C".
        const QString before = users.isEmpty() ? Coordinator::UNSET : users.join(QChar(u'、'));
        const QString after = (QStringList(users) << character.name).join(QChar(u'、'));
        candidates_.add(rule_candidate(
            {QStringLiteral("skill_user"), skill.entry_id, character.character_id}, QStringLiteral("技能使用者"),
            QStringLiteral("將「") + character.name + QStringLiteral("」加入技能「") + skill.name + QStringLiteral("」使用者"),
            sentence, before, after, Candidate::WORLD_FIELD, world_field_payload(skill, QStringLiteral("users"), after)));
    }
}

// Compiles the level pattern once per pet name; the name is escaped so its characters match
// literally. The reference returned stays valid because std::map never moves a stored node on
// insert.
const RulePattern& ChapterAnalysis::pet_level_pattern(const QString& name) {
    auto found = pet_level_patterns_.find(name);
    if (found == pet_level_patterns_.end())
        found = pet_level_patterns_
                    .emplace(name, RulePattern(RulePattern::escaped(name) + Coordinator::PET_LEVEL_SUFFIX))
                    .first;
    return found->second;
}

void ChapterAnalysis::add_pet_field(const WorldEntry& pet, const QString& field, const QString& label,
                                    const QString& value, const QString& sentence) {
    // A field already holding this value needs no candidate.
    const QString before = or_unset(pet.field(field));
    if (before == value) return;
    // The id includes the value, so two sentences giving the same pet different values give two
    // candidates with one conflict key, and step 5 drops both.
    candidates_.add(rule_candidate({QStringLiteral("pet_field"), pet.entry_id, field, value}, QStringLiteral("寵物成長"),
                                   QStringLiteral("更新「") + pet.name + QStringLiteral("」") + label, sentence, before,
                                   value, Candidate::WORLD_FIELD,
                                   world_field_payload(pet, field, value)));
}

// Each pet named in the sentence is tested against the level, role and status patterns
// independently, so one sentence can yield up to three candidates per pet.
void ChapterAnalysis::add_pet_rules(const QString& sentence, const SentenceHits::Hits& hits) {
    for (const int i : hits.world) {
        const WorldEntry& pet = stores_.world[i];
        if (pet.category != QLatin1String("pet")) continue;
        // The level value is the first two capture groups joined together.
        if (const RuleMatch level = pet_level_pattern(pet.name).search(sentence);
            level && Coordinator::_asserted_at(sentence, level.start()))
            add_pet_field(pet, QStringLiteral("level"), QStringLiteral("等級／階級"), level.captured(1) + level.captured(2),
                          sentence);
        // The role and status patterns do not contain the pet's name, so when a sentence names two
        // pets both receive the same role or status.
        if (const RuleMatch role = Coordinator::PET_ROLE_PATTERN->search(sentence);
            role && Coordinator::_asserted_at(sentence, role.start()))
            add_pet_field(pet, QStringLiteral("role_type"), QStringLiteral("類型"), role.captured(1), sentence);
        if (const RuleMatch status = Coordinator::PET_STATUS_PATTERN->search(sentence);
            status && Coordinator::_asserted_at(sentence, status.start()))
            add_pet_field(pet, QStringLiteral("status"), QStringLiteral("目前狀態"), status.captured(1), sentence);
    }
}

// ---- Step 4: what the semantic pipeline recognised

void ChapterAnalysis::add_pipeline_findings(const SemanticAnalysisResult& result) {
    // Mentions are added before relations because add_relations accepts characters that
    // add_mentions has just proposed.
    add_mentions(result.entities());
    add_relations(result.entities());
    add_events(result.events().events());
}

void ChapterAnalysis::add_mentions(const EntityRecognitionResult& entities) {
    for (const EntityMention& mention : entities.mentions) {
        // Records the pipeline already knows, and blank names, are not proposed as new.
        if (mention.known || text::trimmed(mention.name).isEmpty()) continue;
        const PipelineConfidence confidence{mention.confidence, mention.confidence_score, mention.score_breakdown};
        const QString& name = mention.name;
        if (mention.category == entity_types::CHARACTER) {
            // Remembered case-folded so that add_relations can accept relations that involve this
            // new character.
            new_character_names_.insert(text::case_fold(name));
            candidates_.add(pipeline_candidate(
                {QStringLiteral("new_character"), text::case_fold(name)}, QStringLiteral("新人物候選"),
                QStringLiteral("新增人物「") + name + QStringLiteral("」並建立本章出場聯動"), mention.evidence,
                QStringLiteral("人物資料庫沒有此人物"), QStringLiteral("新增人物：") + name, Candidate::NEW_CHARACTER,
                {{"name", to_std(name)}, {"reason", to_std(mention.reason)}, {"occurrences", mention.occurrences}},
                confidence));
            continue;
        }
        // A mention of a category outside NEW_WORLD_CATEGORIES is dropped.
        if (!NEW_WORLD_CATEGORIES.contains(mention.category)) continue;
        // The notes record the source chapter's title and the pipeline's reason.
        ordered_json fields = {{"notes", to_std(QStringLiteral("由正文實體辨識引擎確認新增；來源：") + chapter_.title +
                                                QStringLiteral("；判斷：") + mention.reason)}};
        // A pet's role_type is always set, defaulting to the first fallback word when its evidence
        // contains none of PET_ROLE_WORDS.
        if (mention.category == QLatin1String("pet")) {
            QString role = QStringLiteral("寵物");
            for (const QString& word : PET_ROLE_WORDS)
                if (mention.evidence.contains(word)) {
                    role = word;
                    break;
                }
            fields["role_type"] = to_std(role);
        }
        const QString label = Coordinator::_world_category_label(mention.category);
        // The id is the category plus the case-folded name, so the same name under two categories
        // gives two candidates.
        candidates_.add(pipeline_candidate(
            {QStringLiteral("new_world_entry"), mention.category, text::case_fold(name)}, QStringLiteral("新設定候選"),
            QStringLiteral("新增") + label + QStringLiteral("「") + name + QStringLiteral("」並建立本章聯動"),
            mention.evidence, QStringLiteral("設定資料庫沒有此項目"),
            QStringLiteral("新增") + label + QStringLiteral("：") + name, Candidate::NEW_WORLD_ENTRY,
            {{"category", to_std(mention.category)},
             {"name", to_std(name)},
             {"fields", std::move(fields)},
             {"reason", to_std(mention.reason)},
             {"occurrences", mention.occurrences}},
            confidence));
    }
}

void ChapterAnalysis::add_relations(const EntityRecognitionResult& entities) {
    // By case-folded name; of two characters whose names fold alike the later one, as the apply and
    // the growth log find them.
    QHash<QString, const Character*> existing;
    // Keyed by case-folded name; when two characters fold alike, insert keeps the later one.
    for (const Character& character : stores_.characters) existing.insert(text::case_fold(character.name), &character);
    // A name counts as known if it belongs to a stored character or to a character proposed
    // earlier in this analysis.
    const auto known = [&](const QString& folded) {
        return existing.contains(folded) || new_character_names_.contains(folded);
    };
    for (const EntityRelation& relation : entities.relations) {
        const QString source = text::case_fold(relation.source_name);
        const QString target = text::case_fold(relation.target_name);
        // Only a character source has to be known; a source of any other category passes this
        // check.
        if (relation.source_category == entity_types::CHARACTER && !known(source)) continue;
        const PipelineConfidence confidence{relation.confidence, relation.confidence_score, relation.score_breakdown};
        const QString& type = relation.relation_type;
        const QString arrow = QStringLiteral("建立「") + relation.source_name + QStringLiteral(" → ") +
                              relation.target_name + QStringLiteral("」") + type;
        // Proposes a link by names, with a character as source, to a world entry of the given
        // category.
        const auto named_link = [&](const QString& category) {
            const QString target_type = entity_types::world_type(category);
            candidates_.add(pipeline_candidate(
                {QStringLiteral("recognized_link"), source, type, target_type, target}, QStringLiteral("資料聯動"),
                arrow + QStringLiteral("聯動"), relation.evidence, NOT_YET_LINKED, type, Candidate::ENTITY_LINK_BY_NAME,
                {{"source_type", to_std(entity_types::CHARACTER)},
                 {"source_name", to_std(relation.source_name)},
                 {"relation_type", to_std(type)},
                 {"target_type", to_std(target_type)},
                 {"target_name", to_std(relation.target_name)},
                 {"reason", to_std(relation.reason)}},
                confidence));
        };
        // Proposes the relation's source as the owner field of the named target; the id and title
        // differ between items and pets.
        const auto holder = [&](const QString& category, const QStringList& id_parts, const QString& candidate_category,
                                const QString& title) {
            candidates_.add(pipeline_candidate(
                id_parts, candidate_category, title, relation.evidence, QStringLiteral("未設定或需要更新"),
                relation.source_name, Candidate::WORLD_FIELD_BY_NAME,
                {{"category", to_std(category)},
                 {"name", to_std(relation.target_name)},
                 {"field", "owner"},
                 {"value", to_std(relation.source_name)},
                 {"reason", to_std(relation.reason)}},
                confidence));
        };
        const QString& target_category = relation.target_category;
        if (target_category == entity_types::CHARACTER) {
            // A relation between characters needs both ends known; an unknown target drops it.
            if (!known(target)) continue;
            const Character* from = existing.value(source);
            const Character* to = existing.value(target);
            // The existing-link check runs only when both ends are stored characters, so a
            // relation involving a newly proposed character is always offered.
            if (from && to &&
                stores_.link_signatures.contains(Coordinator::_link_signature(
                    entity_types::CHARACTER, from->character_id, type, entity_types::CHARACTER, to->character_id)))
                continue;
            candidates_.add(pipeline_candidate(
                {QStringLiteral("character_relation_by_name"), source, target, type}, QStringLiteral("人物關係"),
                arrow + QStringLiteral("關係"), relation.evidence, QStringLiteral("尚無此關係"), type,
                Candidate::ENTITY_LINK_BY_NAME,
                {{"source_type", to_std(entity_types::CHARACTER)},
                 {"source_name", to_std(relation.source_name)},
                 {"relation_type", to_std(type)},
                 {"target_type", to_std(entity_types::CHARACTER)},
                 {"target_name", to_std(relation.target_name)},
                 {"reason", to_std(relation.reason)}},
                confidence));
        } else if (target_category == QLatin1String("item") || target_category == QLatin1String("equipment")) {
            // Items and equipment get both an owner candidate and a link candidate.
            holder(target_category, {QStringLiteral("recognized_owner"), source, target_category, target},
                   QStringLiteral("物品持有"),
                   QStringLiteral("將「") + relation.source_name + QStringLiteral("」設為「") + relation.target_name +
                       QStringLiteral("」持有者"));
            named_link(target_category);
        } else if (target_category == QLatin1String("pet")) {
            // Unlike the item id, this id leaves out the category.
            holder(target_category, {QStringLiteral("recognized_pet_owner"), source, target},
                   QStringLiteral("寵物關係"),
                   QStringLiteral("將「") + relation.source_name + QStringLiteral("」設為「") + relation.target_name +
                       QStringLiteral("」主人／契約者"));
            named_link(target_category);
        } else if (target_category == CATEGORY_LOCATION) {
            // A location target gives a location update by character name, which conflict_key
            // groups with rule location candidates for the same name.
            candidates_.add(pipeline_candidate(
                {QStringLiteral("recognized_location"), source, target}, QStringLiteral("人物位置"),
                QStringLiteral("更新「") + relation.source_name + QStringLiteral("」目前位置"), relation.evidence,
                QStringLiteral("未設定或需要更新"), relation.target_name, Candidate::CHARACTER_LOCATION_BY_NAME,
                {{"character_name", to_std(relation.source_name)},
                 {"location", to_std(relation.target_name)},
                 {"reason", to_std(relation.reason)}},
                confidence));
        }
    }
}

// Each event becomes one story-event candidate; none is skipped.
void ChapterAnalysis::add_events(const QList<NarrativeEvent>& events) {
    for (const NarrativeEvent& event : events) {
        const QString label = event_label(event.event_type());
        QStringList parts;
        // A dialogue event with no actor still gets an actor part, marked for the author to
        // confirm.
        if (!event.actor_name().isEmpty()) {
            parts.append(QStringLiteral("人物：") + event.actor_name());
        } else if (event.event_type() == QLatin1String("dialogue")) {
            parts.append(QStringLiteral("人物：待作者確認"));
        }
        if (!event.location_name().isEmpty()) parts.append(QStringLiteral("地點：") + event.location_name());
        if (!event.target_name().isEmpty())
            parts.append((event.event_type() == QLatin1String("information") ? QStringLiteral("來源：")
                                                                             : QStringLiteral("對象："))
                         + event.target_name());
        if (!event.content().isEmpty()) parts.append(QStringLiteral("內容：") + event.content());
        // The parts are joined with the full-width bar; for example, an actor and a content give
        // two parts. An event with no parts shows just its label.
        const QString after = parts.isEmpty() ? label : parts.join(QChar(u'｜'));
        // Payload keys follow the order of NARRATIVE_EVENT_TEXTS between sequence and the score
        // and the two lists, since ordered_json keeps insertion order.
        ordered_json payload = {{"sequence", event.sequence()}};
        for (const auto& [key, member] : NARRATIVE_EVENT_TEXTS) payload[key] = to_std(event.fields().*member);
        payload["confidence_score"] = event.confidence_score();
        payload["score_breakdown"] = json_list(event.score_breakdown());
        payload["context_evidence"] = json_list(event.context_evidence());
        // The id includes the sequence and the content, so distinct events in one chapter stay
        // distinct, while a repeat of the same event collapses into one.
        candidates_.add(pipeline_candidate(
            {QStringLiteral("story_event"), chapter_.chapter_id, QString::number(event.sequence()), event.event_type(),
             text::case_fold(event.actor_name()), text::case_fold(event.target_name()), event.content()},
            label, QStringLiteral("收入正文事件：") + after, event.evidence(), QStringLiteral("正文事件庫尚未收入"), after,
            Candidate::STORY_EVENT, std::move(payload),
            {event.confidence(), event.confidence_score(), event.score_breakdown()}));
    }
}

// ---- Step 5: conflicts

// The field a candidate sets, so that two candidates for one field fall into one group; empty for
// a candidate that sets none.
QString conflict_key(const Candidate& candidate, int position) {
    // Location and world-field candidates key on the target they set; every other type gets its
    // own key.
    const QString& type = candidate.change_type();
    if (type == Candidate::CHARACTER_LOCATION || type == Candidate::CHARACTER_LOCATION_BY_NAME) {
        const QString name = candidate.payload_text("character_name");
        // Rule location candidates also carry character_name, so they key by name alongside
        // pipeline candidates. The name is not case-folded here, unlike world names.
        return name.isEmpty() ? QStringLiteral("place\x1Fid\x1F") + candidate.payload_text("character_id")
                              : QStringLiteral("place\x1Fname\x1F") + name;
    }
    // Rule world-field payloads include the name, so by-name and rule candidates for the same
    // entry and field share a key through the case-folded name.
    if (type == Candidate::WORLD_FIELD || type == Candidate::WORLD_FIELD_BY_NAME) {
        const QString name = candidate.payload_text("name");
        return QStringLiteral("field\x1F") + candidate.payload_text("category") + QChar(0x1F) +
               (name.isEmpty() ? QStringLiteral("id\x1F") + candidate.payload_text("entry_id")
                               : QStringLiteral("name\x1F") + text::case_fold(name)) +
               QChar(0x1F) + candidate.payload_text("field");
    }
    // The position makes this key unique, so such a candidate is never grouped and is always kept.
    return QStringLiteral("own\x1F") + QString::number(position);
}

// One candidate for every user that the members of a skill's group add.
Candidate merged_users(const QList<const Candidate*>& members) {
    // The merged candidate copies the first member's category, before text, payload and change
    // type.
    const Candidate& first = *members.front();
    QStringList users;
    QStringList evidences;
    for (const Candidate* member : members) {
        // Users are gathered from every member's value in member order without repeats, as are the
        // distinct non-empty evidences.
        for (const QString& user : Coordinator::_split_names(member->payload_text("value")))
            if (!users.contains(user)) users.append(user);
        if (!member->evidence().isEmpty() && !evidences.contains(member->evidence())) evidences.append(member->evidence());
    }
    // UNSET is not a user name, so any UNSET entry is removed before the merged value is joined.
    users.removeAll(Coordinator::UNSET);
    const QString merged = users.join(QChar(u'、'));
    ordered_json payload = first.payload();
    payload["value"] = to_std(merged);
    const QString name = first.payload_text("name");
    // Made by rule_candidate, so it carries a fresh id and is always ticked. Its evidence is the
    // joined sentences, cut to MAX_EVIDENCE_CHARS.
    return rule_candidate({QStringLiteral("skill_users"), first.payload_text("category"),
                           name.isEmpty() ? first.payload_text("entry_id") : text::case_fold(name),
                           QStringLiteral("users")},
                          first.category(), QString(first.title()).replace(QStringLiteral("加入"), QStringLiteral("更新")),
                          text::left(evidences.join(QChar(u'\n')), Coordinator::MAX_EVIDENCE_CHARS), first.before(),
                          merged, first.change_type(), std::move(payload));
}

}  // namespace

// Groups candidates by conflict_key and emits the groups in order of their first member. A lone
// member is kept, a group whose first member sets users is merged, and any other group is kept as
// its first member only if all members agree on the after value. Example: two location candidates
// for one character, both for place X, keep the first; for places X and Y, both are dropped.
QList<LinkedUpdateCandidate> ChapterLinkedUpdateCoordinator::_resolve_state_conflicts(
    const QList<LinkedUpdateCandidate>& candidates) {
    QStringList order;
    QHash<QString, QList<const Candidate*>> groups;
    for (int i = 0; i < candidates.size(); ++i) {
        // The index is passed so that candidates without a target field get unique keys.
        const QString key = conflict_key(candidates[i], i);
        auto found = groups.find(key);
        if (found == groups.end()) {
            order.append(key);
            found = groups.insert(key, {});
        }
        found->append(&candidates[i]);
    }
    QList<LinkedUpdateCandidate> resolved;
    for (const QString& key : order) {
        // Every group has at least one member, because a key is created only when a candidate is
        // appended to it.
        const QList<const Candidate*>& members = groups[key];
        if (members.size() == 1) {
            resolved.append(*members.front());
        } else if (members.front()->payload_text("field") == QLatin1String("users")) {
            resolved.append(merged_users(members));
        } else if (std::all_of(members.cbegin(), members.cend(),
                               [&](const Candidate* member) { return member->after() == members.front()->after(); })) {
            resolved.append(*members.front());
        }
        // Members that disagree are dropped together: neither value is offered.
    }
    return resolved;
}

// Loads the chapter and stores, runs the analysis steps, resolves conflicts and applies the limit;
// it throws when the chapter is missing or blank.
LinkedUpdateReport ChapterLinkedUpdateCoordinator::analyze(const QString& chapter_id) {
    const NovelDocument document = novel_.load();
    const Chapter* found = _find_chapter(document, chapter_id);
    if (!found) throw RuntimeError(CHAPTER_NOT_FOUND);
    const Chapter& chapter = *found;
    // A chapter whose content is only whitespace is rejected before any store is loaded.
    if (text::trimmed(chapter.content).isEmpty()) throw RuntimeError(EMPTY_CHAPTER);

    // link_signatures starts empty and is filled from the stored links just below.
    AnalysisStores stores{characters_.load_all(), world_.load_all(), map_.load_all(), story_design_.load(), {}};
    for (const EntityLink& link : links_.load_all())
        stores.link_signatures.insert(
            _link_signature(link.source_type, link.source_id, link.relation_type, link.target_type, link.target_id));

    // The step order matters: the first candidate of an id wins, conflict groups keep their first
    // member, and the limit keeps the earliest candidates, so chapter links outrank sentence
    // rules, which outrank the pipeline.
    ChapterAnalysis analysis(chapter, stores);
    analysis.add_links_and_foreshadows();
    analysis.add_sentence_rules();
    {
        // The lock covers only the pipeline call and the collection of its findings, so concurrent
        // analyze calls share the pipeline one at a time.
        const std::lock_guard<std::mutex> lock(pipeline_mutex_);
        analysis.add_pipeline_findings(pipeline().analyze(chapter.content));
    }

    QList<LinkedUpdateCandidate> candidates = _resolve_state_conflicts(analysis.candidates());
    // The limit applies after conflict resolution, so dropped or merged candidates do not use up
    // slots.
    if (candidates.size() > MAX_CANDIDATES) candidates.erase(candidates.begin() + MAX_CANDIDATES, candidates.end());
    // The report records the chapter's update time and a hash of the analysed content alongside
    // the candidates.
    return LinkedUpdateReport({.chapter_id = chapter.chapter_id,
                               .chapter_title = chapter.title,
                               .chapter_updated_at = chapter.updated_at,
                               .content_hash = _content_hash(chapter.content),
                               .candidates = std::move(candidates)});
}
