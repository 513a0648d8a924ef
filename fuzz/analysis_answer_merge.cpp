// Arbitrary model answers through the reader into the stage-2 merge: the input is read as a chunk
// answer and merged twice (the second time every item is a repeat), then the canon filter runs on
// an empty book. Every record kept must pass its own checks and keep the caps of the merge; a
// repeat must add nothing; crashes, hangs and exceptions other than the reader's are faults.
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/manuscript_analysis/analysis_answer_merge.h"
#include "app/manuscript_analysis/manuscript_analysis_engine.h"
#include "app/novel_ai/ai_json.h"
#include "app/recognition_templates/canonical_entity_registry.h"
#include "app/world/world_schema_registry.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using Merge = AnalysisAnswerMerge;

// Trimmed before it was cut (so it may end in white space where the cut fell), not empty when
// required, at most `limit` characters.
void check_text(const QString& value, qsizetype limit, bool required = false) {
    if (text::length(value) > limit || text::trimmed_left(value) != value || (required && value.isEmpty())) std::abort();
}

// An empty book: the built-in categories and the link types of an engine built on it.
struct Book {
    QTemporaryDir folder;
    ManuscriptAnalysisEngine engine{folder.path(), nullptr};
    const WorldSchemaRegistry& registry = *engine.schema_registry();
    const QSet<QString>& link_types = engine.allowed_link_types();
};

void check(const Merge& merge, const Book& book) {
    for (const Character& character : merge.characters()) {
        check_text(character.name, Merge::NAME_CHARS, true);
        for (const Character::TextField& field : Character::TEXT_FIELDS)
            check_text(character.*field.member, field.key == std::string_view("name") ? Merge::NAME_CHARS : Merge::CHARACTER_FIELD_CHARS);
        if (!character.custom_fields.isEmpty()) std::abort();
    }
    for (const WorldEntry& entry : merge.world_entries()) {
        if (!book.registry.has_category(entry.category)) std::abort();
        check_text(entry.name, Merge::NAME_CHARS, true);
        const CategoryFields allowed = book.registry.fields(entry.category);
        for (const auto& field : entry.fields) {
            if (std::none_of(allowed.cbegin(), allowed.cend(), [&](const auto& known) { return known.first == field.first; }))
                std::abort();
            check_text(field.second, Merge::WORLD_FIELD_CHARS, true);
        }
        QStringList tags = entry.tags;
        if (tags.removeDuplicates() != 0) std::abort();
        for (const QString& tag : entry.tags) check_text(tag, Merge::TAG_CHARS, true);
    }
    for (const MapEntry& entry : merge.map_entries()) {
        if (!MapEntry::MAP_KINDS.contains(entry.kind)) std::abort();
        check_text(entry.name, Merge::NAME_CHARS, true);
        check_text(entry.affiliation, Merge::AFFILIATION_CHARS);
        check_text(entry.description, Merge::DESCRIPTION_CHARS);
        if (entry.x < 160 || entry.x > 1280 || entry.y < 140 || entry.y > 920) std::abort();
    }
    for (const LinkSpec& link : merge.link_specs()) {
        if (!book.link_types.contains(link.source_type()) || !book.link_types.contains(link.target_type())) std::abort();
        check_text(link.source_name(), Merge::NAME_CHARS, true);
        check_text(link.relation_type(), Merge::RELATION_CHARS, true);
        check_text(link.target_name(), Merge::NAME_CHARS, true);
        check_text(link.description(), Merge::DESCRIPTION_CHARS);
    }
    QStringList warnings = merge.warnings();
    if (warnings.removeDuplicates() != 0) std::abort();
    for (const QString& warning : merge.warnings())
        if (warning.isEmpty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Book book;
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ordered_json answer;
    try {
        answer = parse_ai_json_object(input);
    } catch (const AIJSONParseError&) {
        return 0;
    }
    Merge merge(book.registry, book.link_types);
    merge.merge_answer(answer);
    check(merge, book);
    const qsizetype counts[] = {merge.characters().size(), merge.world_entries().size(), merge.map_entries().size(),
                                merge.link_specs().size(), merge.warnings().size()};
    merge.merge_answer(answer);
    check(merge, book);
    const qsizetype again[] = {merge.characters().size(), merge.world_entries().size(), merge.map_entries().size(),
                               merge.link_specs().size(), merge.warnings().size()};
    if (!std::equal(std::begin(counts), std::end(counts), std::begin(again))) std::abort();
    merge.apply_canon_filter(CanonicalEntityRegistry(book.folder.path()));
    check(merge, book);
    return 0;
}
