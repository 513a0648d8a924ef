/*
 * Gathers the names known before any prose is read into one case-folded table. It takes each canon
 * token that the registry resolves without ambiguity in its category, then each named-template
 * token whose templates agree on one category and name. add() is the only writer: it keeps one
 * entry per folded token at its first place, the categories each folded canonical name is held in,
 * and one kept id per category and name. After the last add, the constructor builds a scanner over
 * all tokens and one over character tokens, both indexed by entry place; the lookups only read
 * these tables.
 */
#include "app/manuscript_analysis/known_name_catalog.h"

#include "app/common/text.h"
#include "app/manuscript_analysis/recognition_terms.h"
#include "app/recognition_templates/canonical_entity_registry.h"
#include "app/recognition_templates/recognition_template.h"

#include <algorithm>

using namespace recognition_terms;

namespace {

// Marks a kept id that comes from a recognition template rather than a registry entity id.
const QString TEMPLATE_ID_PREFIX = QStringLiteral("template:");

// U+001F keeps the two parts apart within one key: as long as no category holds it, category "ab"
// with name "c" and category "a" with name "bc" give different keys.
QString id_key(const QString& category, const QString& folded_name) {
    return category + QChar(0x1F) + folded_name;
}

// A scanner built from this list reports token i for entries[i]; entries_in and the character
// mapping rely on that.
QStringList folded_tokens(const std::vector<KnownNameCatalog::Entry>& entries) {
    QStringList tokens;
    tokens.reserve(qsizetype(entries.size()));
    for (const auto& entry : entries) tokens.append(entry.token);
    return tokens;
}

}  // namespace

KnownNameCatalog::KnownNameCatalog(const CanonicalEntityRegistry& registry,
                                   const QList<RecognitionTemplate>& named_templates) {
    // The canon first: a token that two records of one category share names neither of them.
    for (const CanonicalEntity& entity : registry.entities()) {
        for (const QString& token : entity.tokens()) {
            if (registry.resolve(token, entity.category()).ambiguous()) continue;
            add(token, entity.category(), entity.canonical_name(), entity.entity_id());
        }
    }

    // Then the named templates, a token at a time, when every template holding it names the same
    // identity. The book layer repeats the canon here, so the id kept for a canon name becomes its
    // book template's; where the registry settles a name, its own id is used instead.
    struct Group {
        QString token;
        const RecognitionTemplate* first = nullptr;
        bool single_identity = true;
    };
    std::vector<Group> groups;
    QHash<QString, qsizetype> group_of_token;
    for (const RecognitionTemplate& named : named_templates) {
        for (const QString& token : named.tokens()) {
            const QString folded = text::case_fold(text::trimmed(token));
            const auto found = group_of_token.constFind(folded);
            if (found == group_of_token.constEnd()) {
                group_of_token.insert(folded, qsizetype(groups.size()));
                // The first template holding a folded token opens its group, and later holders are
                // only compared with it. Two character templates both named ann that hold "Ann"
                // and "ANN" keep the group single; a third holder of another category drops it.
                groups.push_back({token, &named, true});
                continue;
            }
            Group& group = groups[std::size_t(*found)];
            if (group.first->category() != named.category() || group.first->folded_name() != named.folded_name())
                group.single_identity = false;
        }
    }
    for (const Group& group : groups) {
        if (!group.single_identity) continue;
        // Groups are visited in the order their tokens were first met. A template token new to the
        // canon is appended; one the canon already holds overwrites that entry in place and
        // replaces the kept id when category and folded name match.
        add(group.token, group.first->category(), group.first->name(), TEMPLATE_ID_PREFIX + group.first->template_id());
    }

    // Built only after every add, so scanner indexes match the final entry places; entries_ is not
    // changed after the constructor.
    all_tokens_ = TokenScanner(folded_tokens(entries_));
    std::vector<Entry> characters;
    // character_entry_[k] is the place of the k-th character entry, which turns a character
    // scanner index back into an entries_ place.
    for (qsizetype place = 0; place < qsizetype(entries_.size()); ++place) {
        if (entries_[std::size_t(place)].category != CHARACTER) continue;
        characters.push_back(entries_[std::size_t(place)]);
        character_entry_.push_back(place);
    }
    character_tokens_ = TokenScanner(folded_tokens(characters));
}

void KnownNameCatalog::add(const QString& token, const QString& category, const QString& canonical_name,
                           const QString& canon_id) {
    const QString trimmed = text::trimmed(token);
    // A blank token registers nothing: no entry, no category and no id.
    if (trimmed.isEmpty()) return;
    const QString folded = text::case_fold(trimmed);
    Entry entry{folded, category, canonical_name};
    const auto place = place_of_token_.constFind(folded);
    // A repeated folded token is replaced in full, category and canonical name included, but keeps
    // its index, so the scanners built later stay in catalog order.
    if (place == place_of_token_.constEnd()) {
        place_of_token_.insert(folded, qsizetype(entries_.size()));
        entries_.push_back(std::move(entry));
    } else {
        entries_[std::size_t(*place)] = std::move(entry);
    }
    const QString folded_name = text::case_fold(canonical_name);
    // Categories only accumulate: a name keeps a category here even after its token's entry is
    // overwritten with another category.
    categories_of_name_[folded_name].insert(category);
    // For a repeated category and name, the last registration's id wins.
    id_of_name_.insert(id_key(category, folded_name), canon_id);
}

std::vector<const KnownNameCatalog::Entry*> KnownNameCatalog::entries_in(const QString& folded_text) const {
    // The scanner's indexes are catalog places: sorting the hits gives catalog order.
    std::vector<int> hits;
    // Each occurrence is a hit, so an entry found twice gives its index twice; sorting and unique
    // leave each once, e.g. hits 3, 1, 3 become 1, 3.
    for (const auto& hit : all_tokens_.occurrences(folded_text)) hits.push_back(hit.token);
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    std::vector<const Entry*> found;
    found.reserve(hits.size());
    for (const int place : hits) found.push_back(&entries_[std::size_t(place)]);
    return found;
}

const KnownNameCatalog::Entry* KnownNameCatalog::last_character_in(const QString& folded_text) const {
    const Entry* best = nullptr;
    qsizetype best_start = -1;
    qsizetype best_length = -1;
    for (const auto& hit : character_tokens_.occurrences(folded_text)) {
        const qsizetype length = hit.end - hit.start;
        // Keeps the hit with the greatest start, and the longer one at an equal start, whatever
        // order the scanner reports them in. Hits at (5, length 2), (2, length 4) and (5, length
        // 3) leave the one at 5 of length 3.
        if (hit.start < best_start || (hit.start == best_start && length <= best_length)) continue;
        best = &entries_[std::size_t(character_entry_[std::size_t(hit.token)])];
        best_start = hit.start;
        best_length = length;
    }
    return best;
}

const KnownNameCatalog::Entry* KnownNameCatalog::find(const QString& name) const {
    const auto place = place_of_token_.constFind(text::case_fold(text::trimmed(name)));
    return place == place_of_token_.constEnd() ? nullptr : &entries_[std::size_t(*place)];
}

QString KnownNameCatalog::canonical_name(const QString& name, const QString& category) const {
    const Entry* entry = find(name);
    // A token of another category falls back to the trimmed input: if "Ann" is registered as a
    // place, asking for " Ann " as a character gives "Ann".
    return entry && entry->category == category ? entry->canonical_name : text::trimmed(name);
}

QString KnownNameCatalog::known_category(const QString& name, const QStringList& allowed) const {
    const Entry* entry = find(name);
    return entry && allowed.contains(entry->category) ? entry->category : QString();
}

bool KnownNameCatalog::is_known(const QString& name, const QString& category) const {
    const auto categories = categories_of_name_.constFind(text::case_fold(text::trimmed(name)));
    if (categories == categories_of_name_.constEnd()) return false;
    if (category == ITEM) return categories->contains(ITEM) || categories->contains(EQUIPMENT);
    return categories->contains(category);
}

QString KnownNameCatalog::kept_id(const QString& name, const QString& category) const {
    // Goes through canonical_name first, so an alias of the category finds its record's id. An
    // unregistered name is looked up as itself, and QHash::value gives an empty string for an
    // absent key.
    return id_of_name_.value(id_key(category, text::case_fold(canonical_name(name, category))));
}
