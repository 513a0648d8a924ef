// The instance part of the entity recogniser: the catalog of one book and the recognition passes.
#include "app/manuscript_analysis/manuscript_entity_recognizer.h"

#include "app/common/text.h"
#include "app/manuscript_analysis/recognition_terms.h"
#include "app/manuscript_analysis/known_name_catalog.h"
#include "app/recognition_templates/canonical_entity_registry.h"
#include "app/recognition_templates/explainable_confidence.h"
#include "app/recognition_templates/shared_recognition_template_library.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace lex = entity_lexicon;

using namespace recognition_terms;

namespace {

// Subtype given to a place when no template matched it; place_word maps it to its word through
// lex::PLACE_SUBTYPE_WORDS.
const QString PLACE_SUBTYPE = QStringLiteral("place");


// Joins the parts of one reason, both in with_template_reasons and when add_mention appends a
// JUDGED_AS reason to a kept mention.
const QString REASON_SEPARATOR = QStringLiteral("；");
// Mention reasons: REASON_KNOWN comes from known_names, REASON_PERSON from people, REASON_OWNER
// from ownership, and the last two from repeated_subjects, where a vocative sighting wins over the
// repeated-subject reason.
const QString REASON_KNOWN = QStringLiteral("名稱已存在目前資料庫");
const QString REASON_PERSON = QStringLiteral("人物自我介紹、發言或明確動作");
const QString REASON_OWNER = QStringLiteral("物品取得句的動作執行者");
const QString REASON_REPEATED_SUBJECT = QStringLiteral("名稱在多個句子的敘事主詞位置重複出現");
const QString REASON_VOCATIVE = QStringLiteral("引號內出現明確人物稱呼");
// A later finding whose reason holds this adds it to the kept reason (another way the place was judged).
const QString JUDGED_AS = QStringLiteral("判斷為");

// Relation types: HOLDS comes from ownership, LOCATED from places, and KEEPS or CONTRACTS from pet
// actions, chosen by whether the verb is in lex::PET_KEEPING_VERBS; relations() takes its types
// from RELATION_PATTERNS.
const QString RELATION_HOLDS = QStringLiteral("持有／裝備");
const QString RELATION_KEEPS = QStringLiteral("飼養");
const QString RELATION_CONTRACTS = QStringLiteral("契約戰寵");
const QString RELATION_LOCATED = QStringLiteral("目前位置");
const QString RELATION_REASON_HOLDS = QStringLiteral("明確的物品取得或裝備句型");
const QString RELATION_REASON_PET = QStringLiteral("人物與寵物之間有明確的飼養、馴服或契約動作");
const QString RELATION_REASON_LOCATED = QStringLiteral("人物與移動／位置句型同時出現");
const QString RELATION_REASON_VERB = QStringLiteral("明確的人物關係動詞與方向");

// A repeated-subject name needs this many sentences to count without being known, and this many
// to be asked for "高".
constexpr qsizetype MIN_REPEATED_SENTENCES = 2;
// Example for a name that is neither known nor vocative: one sentence drops it, two give MEDIUM
// and three or more give HIGH.
constexpr qsizetype HIGH_REPEATED_SENTENCES = 3;

// Brackets the verb so the reason shows the exact verb; relations() also brackets its relation
// type this way.
QString quoted_verb(const QString& verb) { return QStringLiteral("「") + verb + QStringLiteral("」"); }



// The speech modifiers, the longest first (equal lengths in their order).
const QStringList& modifiers_longest_first() {
    // Built once on first use. Longest first matters because speaker_from_prefix strips the first
    // modifier that ends the value. If a short modifier were also the tail of a longer one, trying
    // it first would leave the rest of the longer one behind. stable_sort keeps the lexicon order
    // among equal text::length values.
    static const QStringList words = [] {
        QStringList out;
        for (const QStringView word : lex::SPEECH_MODIFIERS) out.append(word.toString());
        std::stable_sort(out.begin(), out.end(),
                         [](const QString& a, const QString& b) { return text::length(a) > text::length(b); });
        return out;
    }();
    return words;
}

// Returns the word of the first row whose subtype matches; any other subtype, empty included, gets
// lex::OTHER_PLACE_WORD.
QString place_word(const QString& subtype) {
    for (const lex::PlaceSubtypeWord& row : lex::PLACE_SUBTYPE_WORDS)
        if (row.subtype == subtype) return row.word.toString();
    return lex::OTHER_PLACE_WORD.toString();
}

// Example: "X" with template reasons ["a","b"] gives "X；a；b". With an empty reasons list the join
// leaves "X；", and the chop cuts that one trailing separator back to "X".
QString with_template_reasons(QString reason, const std::optional<TemplateMatch>& match) {
    if (match) reason += REASON_SEPARATOR + match->reasons.join(REASON_SEPARATOR);
    if (reason.endsWith(REASON_SEPARATOR)) reason.chop(REASON_SEPARATOR.size());
    return reason;
}

// A set of names that finds which of them occur in a text: each position of the text is tried
// against the lengths the names have, so the cost follows the text, not the number of names.
class NameSet {
public:
    // Empty and duplicate names are ignored. Each distinct QString::size is stored once, so
    // found_in tries every length at every position, using the same UTF-16 units that mid uses.
    void insert(const QString& name) {
        if (name.isEmpty() || names_.contains(name)) return;
        names_.insert(name);
        if (!lengths_.contains(name.size())) lengths_.append(name.size());
    }

    // The names that occur in the text, each once, in order of first occurrence.
    QStringList found_in(const QString& text) const {
        // Matching is exact and case-sensitive. Overlaps are all found: with the names "AB" and
        // "B", the text "AB" yields "AB" at start 0 and "B" at start 1. Cost is text size times
        // distinct lengths, plus the linear contains check on found.
        QStringList found;
        for (qsizetype start = 0; start < text.size(); ++start) {
            for (const qsizetype length : lengths_) {
                if (start + length > text.size()) continue;
                const QString piece = text.mid(start, length);
                if (names_.contains(piece) && !found.contains(piece)) found.append(piece);
            }
        }
        return found;
    }

private:
    QSet<QString> names_;
    QList<qsizetype> lengths_;
};

// The 0x1F separator keeps category "AB" with name "C" apart from "A" with "BC". Case folding
// makes names that differ only in case share one key, so they merge into one mention or relation.
QString key_of(const QString& category, const QString& name) {
    return category + QChar(0x1F) + text::case_fold(name);
}

}  // namespace

// The initialisers read project_root_, *registry_ and library_, so those members must be declared
// before the ones built from them; members are built in declaration order.
ManuscriptEntityRecognizer::ManuscriptEntityRecognizer(const QString& project_root)
    : project_root_(QDir(project_root).absolutePath()),
      registry_(std::make_unique<CanonicalEntityRegistry>(project_root_)),
      library_(std::make_unique<SharedRecognitionTemplateLibrary>(project_root_)),
      catalog_(std::make_unique<KnownNameCatalog>(*registry_, library_->named_templates())) {}

ManuscriptEntityRecognizer::~ManuscriptEntityRecognizer() = default;

QStringList ManuscriptEntityRecognizer::read_errors() const {
    // Registry errors come first, then library errors not already listed; repeats within the
    // registry list are kept.
    QStringList errors = registry_->read_errors();
    for (const QString& error : library_->read_errors())
        if (!errors.contains(error)) errors.append(error);
    return errors;
}

QString ManuscriptEntityRecognizer::canon_id(const QString& name, const QString& category) const {
    // A registry match gives its entity id; otherwise the catalog's kept id is used, which may be
    // empty. add_relation tests for that empty id.
    const CanonicalResolution resolution = registry_->resolve(name, category);
    if (resolution.entity) return resolution.entity->entity_id();
    return catalog_->kept_id(name, category);
}

QString ManuscriptEntityRecognizer::canonical_character(const QString& name) const {
    // Cleans the name first, then maps it to the catalog's canonical CHARACTER form.
    return catalog_->canonical_name(_clean_character(name), CHARACTER);
}

QString ManuscriptEntityRecognizer::speaker_from_prefix(const QString& prefix) const {
    // Punctuation is stripped before the leading noise is removed. An empty result means no
    // speaker.
    QString value = LEADING_NOISE->remove_first(strip_chars(prefix, lex::STRIPPED_PUNCTUATION));
    if (value.isEmpty()) return {};
    // A known name anywhere in the prefix wins over every cut below: the one furthest right.
    if (const KnownNameCatalog::Entry* hit = catalog_->last_character_in(text::case_fold(value)))
        return hit->canonical_name;

    // Each pass removes at most one trailing modifier, the longest that fits, then trims. The loop
    // repeats until no modifier matches or the value is empty, so stacked modifiers are all
    // peeled.
    for (bool stripped = true; stripped && !value.isEmpty();) {
        stripped = false;
        for (const QString& modifier : modifiers_longest_first()) {
            if (!value.endsWith(modifier)) continue;
            value = text::trimmed(value.chopped(modifier.size()));
            stripped = true;
            break;
        }
    }
    // Checked only after the modifiers are gone, so a refused ending hidden behind a modifier
    // still refuses the speaker.
    for (const QStringView ending : lex::SPEAKER_REFUSED_ENDINGS)
        if (value.endsWith(ending)) return {};
    // Keeps only the text before the first cut character; the rest of the prefix is dropped.
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (!lex::SPEAKER_CUT_CHARACTERS.contains(value.at(i))) continue;
        value.truncate(i);
        break;
    }
    // An unknown speaker is returned only if it looks like a person's name. The known case was
    // already returned above.
    const QString name = _clean_character(value);
    return _probable_person_name(name) ? name : QString();
}

// The working state of one recognize call.
class ManuscriptEntityRecognizer::Recognition {
public:
    // Holds references to the owner's catalog and library, so the owner must outlive this object.
    // A new object per recognize call keeps calls from sharing state.
    explicit Recognition(const ManuscriptEntityRecognizer& owner)
        : owner_(owner), catalog_(*owner.catalog_), library_(*owner.library_) {}

    EntityRecognitionResult run(const QString& content) {
        // RuleText is built once per sentence and shared by its passes. The pass order matters:
        // add_mention registers character names in characters_. So pet-owner and place-presence
        // checks see characters found earlier in the same sentence or in earlier sentences, but
        // not later ones.
        const QStringList sentences = _sentences(content);
        for (const QString& sentence : sentences) {
            const RuleText subject(sentence);
            known_names(sentence);
            people(sentence, subject);
            creatures(sentence, subject);
            ownership(sentence, subject);
            places(sentence, subject);
        }
        repeated_subjects(sentences);
        // Snapshot taken after repeated_subjects, so characters that relations() itself adds do
        // not affect the relation search of later sentences.
        const NameSet characters = characters_;
        for (const QString& sentence : sentences) relations(sentence, characters);
        return result(int(sentences.size()));
    }

private:
    bool known_character(const QString& name) const { return catalog_.is_known(name, CHARACTER); }
    // Defaults to the start of the "verb" group; relations() checks the whole match's start
    // instead.
    bool asserted(const QString& sentence, const RuleMatch& match, QStringView group = u"verb") const {
        return _asserted_at(sentence, match.start(group));
    }

    // Runs first in each sentence, so every known name found in the case-folded sentence becomes a
    // HIGH, known mention before the rule passes run.
    void known_names(const QString& sentence) {
        for (const KnownNameCatalog::Entry* entry : catalog_.entries_in(text::case_fold(sentence)))
            add_mention(entry->category, entry->canonical_name, HIGH, sentence, REASON_KNOWN, true);
    }

    // Collects speakers from dialogue, but only when asserted. It also takes prefixes of action
    // sentences and names from introductions. An introduced name skips the person-name check that
    // other unknown candidates must pass.
    void people(const QString& sentence, const RuleText& subject) {
        struct Candidate {
            QString name;
            bool introduction = false;
        };
        std::vector<Candidate> candidates;
        for (const RulePatternConstant* pattern : {&DIALOGUE_FORWARD_PATTERN, &DIALOGUE_REVERSE_PATTERN}) {
            for (const RuleMatch& match : pattern->get().every_match(subject))
                if (asserted(sentence, match)) candidates.push_back({owner_.speaker_from_prefix(match.captured(u"prefix"))});
        }
        for (const RuleMatch& match : CHARACTER_ACTION_PATTERN->every_match(subject))
            candidates.push_back({owner_.speaker_from_prefix(match.captured(u"prefix"))});
        for (const RuleMatch& match : CHARACTER_INTRODUCTION_PATTERN->every_match(subject))
            candidates.push_back({owner_.canonical_character(match.captured(u"name")), true});

        for (const Candidate& candidate : candidates) {
            if (!_valid_character(candidate.name)) continue;
            const bool known = known_character(candidate.name);
            // speaker_from_prefix already returns only known or probable names, so this check
            // mainly filters action prefixes that it cleared and that _valid_character still
            // allows.
            if (!known && !candidate.introduction && !_probable_person_name(candidate.name)) continue;
            add_mention(CHARACTER, candidate.name, HIGH, sentence, REASON_PERSON, known);
        }
    }

    void creatures(const QString& sentence, const RuleText& subject) {
        // A label in the text sets the category through _creature_category. These mentions are
        // always HIGH.
        for (const RulePatternConstant* pattern : {&CREATURE_LABEL_PATTERN, &NAMED_CREATURE_PATTERN}) {
            for (const RuleMatch& match : pattern->get().every_match(subject)) {
                const QString target = _clean_entity(match.captured(u"target"));
                if (!_valid_entity(target)) continue;
                const QString label = match.captured(u"label");
                const QString category = _creature_category(label);
                const QString name = catalog_.canonical_name(target, category);
                add_mention(category, name, HIGH, sentence, QStringLiteral("正文明確標示為") + label,
                            catalog_.is_known(name, category));
            }
        }

        for (const RuleMatch& match : PET_ACTION_PATTERN->every_match(subject)) {
            if (!asserted(sentence, match)) continue;
            const QString target = _clean_entity(match.captured(u"target"));
            if (!_valid_entity(target)) continue;
            const QString name = catalog_.canonical_name(target, PET);
            const QString verb = match.captured(u"verb");
            // Only characters ending before the verb count as owners. Example: if two recognised
            // characters precede the verb, the pet is MEDIUM and gets no relation.
            const QStringList owners = characters_before(sentence, match.start(u"verb"));
            const bool owned = owners.size() == 1;
            add_mention(PET, name, owned ? HIGH : MEDIUM, sentence,
                        quoted_verb(verb) + QStringLiteral("是明確的飼養或契約動作"), catalog_.is_known(name, PET));
            if (owned) {
                const QString type = is_one_of(verb, lex::PET_KEEPING_VERBS) ? RELATION_KEEPS : RELATION_CONTRACTS;
                add_relation(owners.front(), type, PET, name, HIGH, sentence, RELATION_REASON_PET);
            }
        }

        for (const RuleMatch& match : MONSTER_ACTION_PATTERN->every_match(subject)) {
            if (!asserted(sentence, match)) continue;
            const QString target = _clean_entity(match.captured(u"target"));
            if (!_valid_entity(target)) continue;
            // The catalog decides between MONSTER and PET. HIGH only when the catalog already
            // lists the name as a creature; otherwise it becomes a MEDIUM monster.
            const KnownNameCatalog::Entry* entry = catalog_.find(target);
            const bool creature_token = entry && (entry->category == MONSTER || entry->category == PET);
            const QString category = creature_token ? entry->category : MONSTER;
            const QString name = catalog_.canonical_name(target, category);
            add_mention(category, name, creature_token ? HIGH : MEDIUM, sentence,
                        quoted_verb(match.captured(u"verb")) + QStringLiteral("提供生物遭遇／戰鬥證據"),
                        catalog_.is_known(name, category));
        }
    }

    void ownership(const QString& sentence, const RuleText& subject) {
        static const QStringList item_categories{ITEM, EQUIPMENT};
        for (const RuleMatch& match : OWNERSHIP_PATTERN->every_match(subject)) {
            if (!asserted(sentence, match)) continue;
            // Only the first holding-place suffix that matches, in lexicon order, is cut from the
            // source before canonicalising.
            QString source = match.captured(u"source");
            for (const QStringView place : lex::OWNER_HOLDING_PLACES) {
                if (!source.endsWith(place)) continue;
                source.chop(place.size());
                break;
            }
            source = owner_.canonical_character(source);
            const QString target = _clean_entity(match.captured(u"target"));
            if (!_valid_character(source) || !_valid_entity(target)) continue;
            const bool source_known = known_character(source);
            if (!source_known && !_probable_person_name(source)) continue;

            const std::optional<TemplateMatch> typed = library_.resolve(target, sentence, item_categories);
            // Category comes from the catalog's known item or equipment category first, then the
            // template's category, then ITEM. known is tested in that chosen category.
            QString category = catalog_.known_category(target, item_categories);
            if (category.isEmpty()) category = typed ? typed->category : ITEM;
            const bool item_like = _item_like(target);
            const bool known = catalog_.is_known(target, category);
            // Kept only if known, item-shaped or template-typed. The label is the template's
            // label, else HIGH for item-shaped, else MEDIUM. Each kept match adds the owner, the
            // item and one HOLDS relation.
            if (!known && !item_like && !typed) continue;
            const QString label = typed ? typed->label : item_like ? HIGH : MEDIUM;

            const QString verb = match.captured(u"verb");
            add_mention(CHARACTER, source, HIGH, sentence, REASON_OWNER, source_known);
            // The item keeps the form the text writes: an alias stays an alias here.
            add_mention(category, target, label, sentence,
                        with_template_reasons(QStringLiteral("人物") + verb + QStringLiteral("物品"), typed), known);
            add_relation(source, RELATION_HOLDS, category, target, label, sentence, RELATION_REASON_HOLDS);
        }
    }

    void places(const QString& sentence, const RuleText& subject) {
        static const QStringList place_categories{LOCATION};
        for (const RuleMatch& match : LOCATION_PATTERN->every_match(subject)) {
            if (!asserted(sentence, match)) continue;
            const QString target = _clean_entity(match.captured(u"target"));
            if (!_valid_entity(target)) continue;
            // A kept place must pass one test: the raw or canonical name is known, the name is
            // place-shaped, or a template typed it.
            const std::optional<TemplateMatch> typed = library_.resolve(target, sentence, place_categories);
            const bool place_like = _location_like(target);
            const QString name = catalog_.canonical_name(target, LOCATION);
            const bool known = catalog_.is_known(name, LOCATION);
            if (!catalog_.is_known(target, LOCATION) && !known && !place_like && !typed) continue;
            const QString label = typed ? typed->label : place_like ? HIGH : MEDIUM;
            const QString subtype = typed ? typed->subtype : PLACE_SUBTYPE;
            // The reason carries JUDGED_AS's text, so a later finding of the same place with a
            // different reason is appended to the kept mention.
            const QString reason = QStringLiteral("由") + quoted_verb(match.captured(u"verb")) +
                                   QStringLiteral("判斷為") + place_word(subtype);
            add_mention(LOCATION, name, label, sentence, with_template_reasons(reason, typed), known);

            // Presence is counted before the whole match, and the LOCATED relation needs exactly
            // one character there.
            const QStringList present = characters_before(sentence, match.start());
            if (present.size() == 1)
                add_relation(present.front(), RELATION_LOCATED, LOCATION, name, label, sentence, RELATION_REASON_LOCATED);
        }
    }

    // Each sentence contributes at most its first narrative-subject match and its first vocative
    // match. A vocative name skips the person-name check. place_of_name keeps names in first-seen
    // order, keyed exactly, not case-folded.
    void repeated_subjects(const QStringList& sentences) {
        struct Noted {
            QString name;
            std::vector<qsizetype> sentences;
            bool vocative = false;
        };
        std::vector<Noted> noted;
        QHash<QString, qsizetype> place_of_name;
        const auto note = [&](const QString& name, qsizetype sentence) -> Noted& {
            auto place = place_of_name.constFind(name);
            if (place == place_of_name.constEnd()) {
                place = place_of_name.insert(name, qsizetype(noted.size()));
                noted.push_back({name, {}, false});
            }
            Noted& entry = noted[std::size_t(*place)];
            // Indexes only grow, so checking the last one stops a sentence that holds both a
            // narrative and a vocative sighting of a name from counting twice.
            if (entry.sentences.empty() || entry.sentences.back() != sentence) entry.sentences.push_back(sentence);
            return entry;
        };

        for (qsizetype index = 0; index < sentences.size(); ++index) {
            const RuleText subject(sentences[index]);
            if (const RuleMatch match = CHARACTER_NARRATIVE_PATTERN->search(subject)) {
                const QString name = owner_.canonical_character(match.captured(u"name"));
                if (_valid_character(name) && (known_character(name) || _probable_person_name(name)))
                    note(name, index);
            }
            if (const RuleMatch match = CHARACTER_VOCATIVE_PATTERN->search(subject)) {
                const QString name = owner_.canonical_character(match.captured(u"name"));
                if (_valid_character(name)) note(name, index).vocative = true;
            }
        }

        for (const Noted& entry : noted) {
            const bool known = known_character(entry.name);
            const qsizetype count = qsizetype(entry.sentences.size());
            if (!known && !entry.vocative && count < MIN_REPEATED_SENTENCES) continue;
            const QString& label = known || entry.vocative || count >= HIGH_REPEATED_SENTENCES ? HIGH : MEDIUM;
            const QString& reason = entry.vocative ? REASON_VOCATIVE : REASON_REPEATED_SUBJECT;
            // One add_mention per recorded sentence, so occurrences grow and a mention from an
            // earlier pass may be raised.
            for (const qsizetype index : entry.sentences)
                add_mention(CHARACTER, entry.name, label, sentences[index], reason, known);
        }
    }

    // Groups are tried in RELATION_PATTERNS order, each using only its first match. The nearest
    // recognised character on each side is preferred, else the fallback text there. A group that
    // fails its checks passes the turn to the next group.
    void relations(const QString& sentence, const NameSet& characters) {
        const RuleText subject(sentence);
        std::optional<QStringList> present;  // the recognised characters of the sentence, found once
        for (const lex::RelationPattern& group : RELATION_PATTERNS) {
            const RuleMatch match = group.verbs->search(subject);
            if (!match || !_asserted_at(sentence, match.start())) continue;
            // Found only once a group matches, and then reused by the later groups.
            if (!present) present = characters.found_in(sentence);
            const std::optional<QString> before = _nearest_character_before(sentence, match.start(), *present);
            const std::optional<QString> after = _nearest_character_after(sentence, match.end(), *present);
            const QString source =
                owner_.canonical_character(before ? *before : _fallback_character_before(sentence, match.start()));
            const QString target =
                owner_.canonical_character(after ? *after : _fallback_character_after(sentence, match.end()));
            if (!_valid_character(source) || !_valid_character(target)) continue;
            // Compared case-folded, so a name relating to itself in another case is dropped.
            if (text::case_fold(source) == text::case_fold(target)) continue;
            const bool source_known = known_character(source);
            const bool target_known = known_character(target);
            if (!source_known && !_probable_person_name(source)) continue;
            if (!target_known && !_probable_person_name(target)) continue;

            const QString type = group.relation_type.toString();
            add_mention(CHARACTER, source, HIGH, sentence, quoted_verb(type) + QStringLiteral("關係的主動方"), source_known);
            add_mention(CHARACTER, target, HIGH, sentence, quoted_verb(type) + QStringLiteral("關係的對象"), target_known);
            add_relation(source, type, CHARACTER, target, HIGH, sentence, RELATION_REASON_VERB);
            return;  // one character relation per sentence
        }
    }

    // The recognised characters whose name stands wholly before the code-point position.
    QStringList characters_before(const QString& sentence, qsizetype position) const {
        // A name that crosses the position is not found, because the text is cut there first.
        return characters_.found_in(text::left(sentence, position));
    }

    void add_mention(const QString& category, const QString& raw_name, const QString& label, const QString& sentence,
                     const QString& reason, bool known) {
        // Registry resolution supplies the first feature. Reason words add actor and action
        // features. Item or place shapes add typed_suffix, and so does every pet or monster.
        // from_legacy turns the label and these features into the score.
        const QString name = text::trimmed(raw_name);
        const CanonicalResolution resolution = owner_.registry_->resolve(name, category);
        QStringList features;
        if (resolution.entity) features.append(resolution.match_type);
        else features.append(known ? QStringLiteral("canonical") : QStringLiteral("unknown"));
        if (contains_any(reason, lex::ACTOR_REASON_WORDS)) features.append(QStringLiteral("explicit_actor"));
        if (contains_any(reason, lex::ACTION_REASON_WORDS)) features.append(QStringLiteral("explicit_action"));
        const bool typed = ((category == ITEM || category == EQUIPMENT) && _item_like(name)) ||
                           (category == LOCATION && _location_like(name)) || category == PET || category == MONSTER;
        if (typed) features.append(QStringLiteral("typed_suffix"));
        const ConfidenceAssessment assessed = ExplainableConfidence::from_legacy(label, features);

        const QString key = key_of(category, name);
        const auto place = draft_of_key_.constFind(key);
        // The first finding of a key fixes the category, name, entity id and characters_ entry.
        // Only CHARACTER names join characters_, trimmed but not case-folded.
        if (place == draft_of_key_.constEnd()) {
            EntityMention mention;
            mention.category = category;
            mention.name = name;
            mention.confidence = assessed.label;
            mention.evidence = sentence;
            mention.reason = reason;
            mention.known = known;
            mention.entity_id =
                resolution.entity ? resolution.entity->entity_id() : catalog_.kept_id(name, category);
            mention.confidence_score = assessed.score;
            mention.score_breakdown = assessed.breakdown;
            draft_of_key_.insert(key, qsizetype(drafts_.size()));
            drafts_.push_back(std::move(mention));
            if (category == CHARACTER) characters_.insert(name);
            return;
        }

        EntityMention& mention = drafts_[std::size_t(*place)];
        // A repeat always raises occurrences and can only turn known on. The "repeated"
        // reassessment replaces label, evidence, reason and score only when its score is strictly
        // higher, and the reason is then overwritten by this finding's reason.
        ++mention.occurrences;
        mention.known = mention.known || known;
        if (reason.contains(JUDGED_AS) && !mention.reason.contains(reason)) mention.reason += REASON_SEPARATOR + reason;
        const ConfidenceAssessment repeated =
            ExplainableConfidence::assess({QStringLiteral("repeated")}, assessed.score);
        if (repeated.score <= mention.confidence_score) return;
        mention.confidence = repeated.label;
        mention.evidence = sentence;
        mention.reason = reason;
        mention.confidence_score = repeated.score;
        mention.score_breakdown = repeated.breakdown;
    }

    void add_relation(const QString& source, const QString& type, const QString& target_category,
                      const QString& target, const QString& label, const QString& sentence, const QString& reason) {
        // The key uses case-folded names, so the first finding of a relation is kept even if a
        // later one has a higher label.
        const QString key = key_of(CHARACTER, source) + QChar(0x1F) + type + QChar(0x1F) + key_of(target_category, target);
        if (relation_keys_.contains(key)) return;
        relation_keys_.insert(key);

        EntityRelation relation;
        relation.source_category = CHARACTER;
        relation.source_name = source;
        relation.relation_type = type;
        relation.target_category = target_category;
        relation.target_name = target;
        relation.confidence = label;
        relation.evidence = sentence;
        relation.reason = reason;
        relation.source_id = owner_.canon_id(source, CHARACTER);
        relation.target_id = owner_.canon_id(target, target_category);
        // explicit_action is always present. canonical follows the source id and unknown follows
        // an empty target id.
        QStringList features{QStringLiteral("explicit_action")};
        if (!relation.source_id.isEmpty()) features.append(QStringLiteral("canonical"));
        if (relation.target_id.isEmpty()) features.append(QStringLiteral("unknown"));
        const ConfidenceAssessment assessed = ExplainableConfidence::from_legacy(label, features);
        relation.confidence_score = assessed.score;
        relation.score_breakdown = assessed.breakdown;
        relations_.append(std::move(relation));
    }

    EntityRecognitionResult result(int sentence_count) {
        // drafts_ keeps first-found order. The stable sort orders by category, then name,
        // comparing code points. A name that differs only in case is merged under one key, so ties
        // are rare and keep discovery order. Relations stay in discovery order.
        EntityRecognitionResult out;
        out.mentions = QList<EntityMention>(drafts_.begin(), drafts_.end());
        std::stable_sort(out.mentions.begin(), out.mentions.end(), [](const EntityMention& a, const EntityMention& b) {
            const int by_category = text::compare_code_points(a.category, b.category);
            return by_category != 0 ? by_category < 0 : text::compare_code_points(a.name, b.name) < 0;
        });
        out.relations = relations_;
        out.sentence_count = sentence_count;
        return out;
    }

    // Owner, catalog and library are borrowed for one run. draft_of_key_ maps key_of values to
    // indexes in drafts_. relation_keys_ holds each relation key seen.
    const ManuscriptEntityRecognizer& owner_;
    const KnownNameCatalog& catalog_;
    const SharedRecognitionTemplateLibrary& library_;
    std::vector<EntityMention> drafts_;
    QHash<QString, qsizetype> draft_of_key_;
    NameSet characters_;  // names of the character mentions so far
    QList<EntityRelation> relations_;
    QSet<QString> relation_keys_;
};

// const, because each call builds a fresh Recognition and leaves the recogniser unchanged.
EntityRecognitionResult ManuscriptEntityRecognizer::recognize(const QString& content) const {
    return Recognition(*this).run(content);
}
