/*
 * Keeps a per-book JSON record of what the author accepted from analyses: the names of accepted
 * records with their categories, aliases and counts, the most recent relations up to
 * MAX_RELATIONS, and the last depth, options and overwrite choice. Reading never fails: a missing,
 * unreadable, unparsable or wrong-version file reads as a fresh memory, and the readers fall back
 * to defaults for members of the wrong type. record_acceptance reads, adds one acceptance and
 * writes the whole file back while holding the path's lock, so acceptances recorded through that
 * lock do not lose each other's changes. catalog_entries turns the stored names and aliases into a
 * case-folded lookup of their categories.
 */
#include "app/manuscript_analysis/author_analysis_memory.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/json_store.h"
#include "app/common/json_text_list.h"
#include "app/common/path_lock.h"
#include "app/common/text.h"
#include "app/manuscript_analysis/manuscript_analysis_engine.h"
#include "app/manuscript_analysis/manuscript_analysis_import_manager.h"
#include "app/manuscript_analysis/manuscript_analysis_proposal.h"
#include "app/manuscript_analysis/narrative_context_resolver.h"

#include <algorithm>
#include <iterator>
#include <limits>

const QStringList& AuthorAnalysisMemory::VALID_OPTIONS = ManuscriptAnalysisImportManager::VALID_OPTIONS;
// The depth keys in the engine's order, collected once at static initialisation.
const QStringList AuthorAnalysisMemory::VALID_DEPTHS = [] {
    QStringList keys;
    for (const ManuscriptAnalysisEngine::Depth& depth : ManuscriptAnalysisEngine::DEPTHS) keys.append(depth.key);
    return keys;
}();

namespace {

const char* const ENTITIES_KEY = "accepted_entities";
const char* const RELATIONS_KEY = "accepted_relations";
const char* const PREFERENCES_KEY = "preferences";

// A whole number or a floating value equal to VERSION passes; a text such as "1" does not.
bool is_version_one(const ordered_json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>() == AuthorAnalysisMemory::VERSION;
    return value.is_number_float() && value.get<double>() == AuthorAnalysisMemory::VERSION;
}

// The object stored under `key`, or an empty one when it is missing or of another type.
const ordered_json& object_member(const ordered_json& memory, const char* key) {
    // A function-local static, so the returned reference stays valid after the call.
    static const ordered_json empty = ordered_json::object();
    const auto it = memory.find(key);
    return it != memory.end() && it->is_object() ? *it : empty;
}

// The object under `key`, made an empty object first when it is missing or of another type.
ordered_json& own_object_member(ordered_json& memory, const char* key) {
    // operator[] adds the key when it is missing, so the caller always gets an object it may write
    // into.
    ordered_json& member = memory[key];
    if (!member.is_object()) member = ordered_json::object();
    return member;
}

// The entries of a stored list as trimmed texts; a value that is no list has none.
QStringList trimmed_texts(const ordered_json& record, const char* key) {
    QStringList texts = json_text_list_field(record, key);
    for (QString& entry : texts) entry = text::trimmed(entry);
    return texts;
}

// Code-point order keeps the stored lists in a fixed order whatever the locale.
void sort_by_code_point(QStringList& texts) {
    std::sort(texts.begin(), texts.end(),
              [](const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; });
}

QStringList sorted_unique(QStringList texts) {
    texts.removeDuplicates();
    sort_by_code_point(texts);
    return texts;
}

// A stored count plus one; a missing or unreadable count counts as 0, and the largest stays put.
qint64 incremented_count(const ordered_json& holder, const char* key) {
    const auto it = holder.find(key);
    // A negative stored count clamps to 0, so -5 becomes 1, and a missing one also becomes 1.
    const qint64 count = it == holder.end() ? 0 : std::max<qint64>(0, json_whole_number(*it).value_or(0));
    return count == std::numeric_limits<qint64>::max() ? count : count + 1;
}

// One record per case-folded name: "Alice" then "ALICE" share a record, and the later spelling
// becomes the stored name.
void remember_name(ordered_json& entities, const QString& raw_name, const QString& raw_category,
                   const QStringList& new_aliases = {}) {
    const QString name = text::trimmed(raw_name);
    const QString category = text::trimmed(raw_category);
    // Names shorter than MIN_NAME_CHARS or given without a category are not remembered at all.
    if (text::length(name) < AuthorAnalysisMemory::MIN_NAME_CHARS || category.isEmpty()) return;
    ordered_json& record = entities[to_std(text::case_fold(name))];
    if (!record.is_object()) record = ordered_json::object();

    QStringList categories = trimmed_texts(record, "categories");
    categories.removeAll(QString());
    categories.append(category);

    QStringList aliases = trimmed_texts(record, "aliases");
    for (const QString& alias : new_aliases) aliases.append(text::trimmed(alias));
    aliases.erase(std::remove_if(aliases.begin(), aliases.end(),
                                 [](const QString& alias) {
                                     return text::length(alias) < AuthorAnalysisMemory::MIN_NAME_CHARS;
                                 }),
                  aliases.end());
    // The cap applies after sorting, so the aliases kept are the first by code point, not the
    // newest.
    aliases = sorted_unique(aliases).mid(0, AuthorAnalysisMemory::MAX_ALIASES);

    // Read before the record is replaced, since the rebuilt record holds only these four keys; any
    // other stored key is dropped.
    const qint64 accepted_count = incremented_count(record, "accepted_count");
    ordered_json updated = ordered_json::object();
    updated["name"] = to_std(name);
    updated["categories"] = json_text_array(sorted_unique(categories));
    updated["aliases"] = json_text_array(aliases);
    updated["accepted_count"] = accepted_count;
    record = std::move(updated);
}

// Types are compared exactly while names and relation are case-folded, joined with '|'; the
// description is not part of the key.
QString relation_key(const LinkSpec& link) {
    return QStringList{link.source_type(), text::case_fold(link.source_name()), text::case_fold(link.relation_type()),
                       link.target_type(), text::case_fold(link.target_name())}
        .join(QLatin1Char('|'));
}

// Stored without the description.
ordered_json relation_record(const LinkSpec& link) {
    ordered_json record = ordered_json::object();
    record["source_type"] = to_std(link.source_type());
    record["source_name"] = to_std(link.source_name());
    record["relation_type"] = to_std(link.relation_type());
    record["target_type"] = to_std(link.target_type());
    record["target_name"] = to_std(link.target_name());
    return record;
}

}  // namespace

AuthorAnalysisMemory::AuthorAnalysisMemory(const QString& project_root)
    : path_(BookPaths(resolved_path(project_root)).author_analysis_memory()) {}

ordered_json AuthorAnalysisMemory::new_memory() {
    ordered_json memory = ordered_json::object();
    memory["version"] = VERSION;
    memory["accepted_runs"] = 0;
    memory[ENTITIES_KEY] = ordered_json::object();
    memory[RELATIONS_KEY] = ordered_json::object();
    memory[PREFERENCES_KEY] = ordered_json::object();
    return memory;
}

// Only an object whose version matches is kept; its other members are not checked here, which is
// why the readers go through object_member.
ordered_json AuthorAnalysisMemory::memory_from_bytes(const QByteArray& bytes) {
    try {
        ordered_json memory = parse_json(bytes);
        const auto version = memory.is_object() ? memory.find("version") : memory.end();
        if (version != memory.end() && is_version_one(*version)) return memory;
    } catch (const ValueError&) {
    }
    return new_memory();
}

// A missing file (no bytes) and a failed read both give a fresh memory.
ordered_json AuthorAnalysisMemory::read() const {
    try {
        const std::optional<QByteArray> bytes = read_store_bytes(path_);
        if (bytes) return memory_from_bytes(*bytes);
    } catch (const RuntimeError&) {
    }
    return new_memory();
}

// Each record's name and every alias map to all of its categories; a token stored in several
// records gets the union of their categories.
AuthorAnalysisMemory::CatalogEntries AuthorAnalysisMemory::catalog_entries_of(const ordered_json& memory) {
    CatalogEntries entries;
    for (const ordered_json& record : object_member(memory, ENTITIES_KEY)) {
        if (!record.is_object()) continue;
        QStringList categories = trimmed_texts(record, "categories");
        categories.removeAll(QString());
        // A record with no category left after trimming adds no tokens.
        if (categories.isEmpty()) continue;
        QStringList tokens = trimmed_texts(record, "aliases");
        tokens.prepend(text::trimmed(json_text_field(record, "name")));
        for (const QString& token : tokens) {
            if (text::length(token) < MIN_NAME_CHARS) continue;
            QSet<QString>& known = entries[text::case_fold(token)];
            for (const QString& category : categories) known.insert(category);
        }
    }
    return entries;
}

// Each preference is checked on its own: an unknown depth falls back to DEFAULT_DEPTH and unknown
// options are dropped.
AuthorAnalysisMemory::Preferences AuthorAnalysisMemory::preferences_of(const ordered_json& memory) {
    const ordered_json& stored = object_member(memory, PREFERENCES_KEY);
    Preferences preferences{.depth = DEFAULT_DEPTH, .options = {}, .overwrite = false};
    const auto depth = stored.find("last_depth");
    if (depth != stored.end() && depth->is_string() && VALID_DEPTHS.contains(to_q(depth->get<std::string>())))
        preferences.depth = to_q(depth->get<std::string>());
    const auto options = stored.find("last_options");
    if (options != stored.end() && options->is_array())
        for (const ordered_json& option : *options)
            if (option.is_string() && VALID_OPTIONS.contains(to_q(option.get<std::string>())))
                preferences.options.insert(to_q(option.get<std::string>()));
    // No valid option stored means every option is offered.
    if (preferences.options.isEmpty()) preferences.options = QSet<QString>(VALID_OPTIONS.begin(), VALID_OPTIONS.end());
    const auto overwrite = stored.find("last_overwrite");
    preferences.overwrite = overwrite != stored.end() && json_is_truthy(*overwrite);
    return preferences;
}

// Only kinds whose option the author chose are remembered; a map entry counts as "faction" when
// its kind is FACTION and as "location" otherwise.
void AuthorAnalysisMemory::add_acceptance(ordered_json& memory, const ManuscriptAnalysisProposal& proposal,
                                          const Acceptance& acceptance) {
    const QSet<QString>& options = acceptance.options;
    ordered_json& entities = own_object_member(memory, ENTITIES_KEY);
    ordered_json& relations = own_object_member(memory, RELATIONS_KEY);

    if (options.contains(ManuscriptAnalysisImportManager::CHARACTERS))
        for (const Character& character : proposal.characters)
            remember_name(entities, character.name, QStringLiteral("character"),
                          NarrativeContextResolver::alias_tokens(character.alias));
    if (options.contains(ManuscriptAnalysisImportManager::WORLD))
        for (const WorldEntry& entry : proposal.world_entries) remember_name(entities, entry.name, entry.category);
    if (options.contains(ManuscriptAnalysisImportManager::MAP))
        for (const MapEntry& entry : proposal.map_entries)
            remember_name(entities, entry.name,
                          entry.kind == MapEntry::FACTION ? QStringLiteral("faction") : QStringLiteral("location"));
    if (options.contains(ManuscriptAnalysisImportManager::LINKS)) {
        // Assigning to a key already present keeps its place: the oldest relations go first below.
        for (const LinkSpec& link : proposal.link_specs) relations[to_std(relation_key(link))] = relation_record(link);
        // Example: with MAX_RELATIONS + 3 stored relations, the first three in stored order are
        // erased.
        if (relations.size() > std::size_t(MAX_RELATIONS))
            relations.erase(relations.begin(),
                            std::next(relations.begin(), std::ptrdiff_t(relations.size() - MAX_RELATIONS)));
    }

    // Options outside VALID_OPTIONS are not stored, so the next preferences read need not filter
    // them.
    QStringList chosen;
    for (const QString& option : options)
        if (VALID_OPTIONS.contains(option)) chosen.append(option);
    sort_by_code_point(chosen);
    ordered_json preferences = ordered_json::object();
    // An unknown depth is stored as the default, never as given.
    preferences["last_depth"] = to_std(VALID_DEPTHS.contains(acceptance.depth) ? acceptance.depth : DEFAULT_DEPTH);
    preferences["last_options"] = json_text_array(chosen);
    preferences["last_overwrite"] = acceptance.overwrite;
    memory[PREFERENCES_KEY] = std::move(preferences);

    // Counted after the rest, and the version is rewritten so a memory read as fresh is stored at
    // the current version.
    memory["accepted_runs"] = incremented_count(memory, "accepted_runs");
    memory["version"] = VERSION;
}

// Each call reads the file afresh; nothing is cached between calls.
AuthorAnalysisMemory::CatalogEntries AuthorAnalysisMemory::catalog_entries() const { return catalog_entries_of(read()); }

AuthorAnalysisMemory::Preferences AuthorAnalysisMemory::preferences() const { return preferences_of(read()); }

void AuthorAnalysisMemory::record_acceptance(const ManuscriptAnalysisProposal& proposal,
                                             const Acceptance& acceptance) const {
    // The lock covers read, change and write together; releasing it between them would let another
    // acceptance written in between be overwritten.
    const PathLockGuard lock(path_);
    ordered_json memory = read();
    add_acceptance(memory, proposal, acceptance);
    write_json_file(path_, memory);
}
