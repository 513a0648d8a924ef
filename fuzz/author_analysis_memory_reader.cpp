// The author analysis memory's reader over arbitrary bytes, followed by one recorded acceptance.
// Nothing may be raised: every shape of file reads as some memory. Crashes, hangs, exceptions,
// catalog tokens that break the reader's own rules, choices outside the valid ones and a recorded
// memory that does not read back as what was recorded are faults.
#include "app/common/text.h"
#include "app/manuscript_analysis/author_analysis_memory.h"
#include "app/manuscript_analysis/manuscript_analysis_proposal.h"

#include <cstdint>
#include <cstdlib>

namespace {

using Memory = AuthorAnalysisMemory;

void check_catalog(const Memory::CatalogEntries& entries) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (text::length(it.key()) < Memory::MIN_NAME_CHARS || text::case_fold(it.key()) != it.key()) std::abort();
        if (it.value().isEmpty()) std::abort();
        for (const QString& category : it.value())
            if (category.isEmpty() || text::trimmed(category) != category) std::abort();
    }
}

void check_preferences(const Memory::Preferences& preferences) {
    if (!Memory::VALID_DEPTHS.contains(preferences.depth) || preferences.options.isEmpty()) std::abort();
    for (const QString& option : preferences.options)
        if (!Memory::VALID_OPTIONS.contains(option)) std::abort();
}

const ManuscriptAnalysisProposal& fuzz_proposal() {
    static const ManuscriptAnalysisProposal proposal = [] {
        ManuscriptAnalysisProposal made{.source_path = QStringLiteral("/fuzz.txt"),
                                        .source_format = QStringLiteral("TXT"),
                                        .source_document = NovelDocument(),
                                        .target_state_digest = QString()};
        made.characters = {Character({.name = QStringLiteral("Lin Mo"), .alias = QStringLiteral("Mo, L")})};
        made.world_entries = {WorldEntry(QStringLiteral("skill"), QStringLiteral("Lin Mo"))};
        made.link_specs = {LinkSpec(QStringLiteral("character"), QStringLiteral("Lin Mo"), QStringLiteral("owns"),
                                    QStringLiteral("world:equipment"), QStringLiteral("Sword"))};
        return made;
    }();
    return proposal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ordered_json memory = Memory::memory_from_bytes(bytes);
    if (!memory.is_object() || memory.value("version", 0) != Memory::VERSION) std::abort();
    check_catalog(Memory::catalog_entries_of(memory));
    check_preferences(Memory::preferences_of(memory));

    const Memory::Acceptance acceptance{.options = {QStringLiteral("characters"), QStringLiteral("world"),
                                                    QStringLiteral("links")},
                                        .depth = QStringLiteral("quick"),
                                        .overwrite = true};
    Memory::add_acceptance(memory, fuzz_proposal(), acceptance);
    if (memory.at("accepted_relations").size() > std::size_t(Memory::MAX_RELATIONS)) std::abort();

    // What was recorded is what a later read finds, whatever the file held before.
    const ordered_json again = Memory::memory_from_bytes(dump_json_bytes(memory, JsonTextOptions::store()));
    const Memory::CatalogEntries catalog = Memory::catalog_entries_of(again);
    check_catalog(catalog);
    const QSet<QString> lin_mo = catalog.value(QStringLiteral("lin mo"));
    if (!lin_mo.contains(QStringLiteral("character")) || !lin_mo.contains(QStringLiteral("skill"))) std::abort();
    if (!catalog.value(QStringLiteral("mo")).contains(QStringLiteral("character"))) std::abort();
    const Memory::Preferences preferences = Memory::preferences_of(again);
    if (preferences.depth != acceptance.depth || preferences.options != acceptance.options || !preferences.overwrite)
        std::abort();
    return 0;
}
