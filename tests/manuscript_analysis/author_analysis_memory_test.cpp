// The author's analysis memory on a temporary book: the file an acceptance writes, byte for byte;
// names, aliases and relations as they accumulate; files of every awkward shape read without an
// error; and a failed write that leaves the old file alone.
#include "app/manuscript_analysis/author_analysis_memory.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/manuscript_analysis/manuscript_analysis_proposal.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace {

using Memory = AuthorAnalysisMemory;

// A proposal with every list empty, so that each test fills in only the kinds it exercises; the
// source fields only need to be present.
ManuscriptAnalysisProposal empty_proposal() {
    return {.source_path = QStringLiteral("/tmp/a.txt"),
            .source_format = QStringLiteral("TXT"),
            .source_document = NovelDocument(),
            .target_state_digest = QString()};
}

// Builds a map entry from just a kind and a name. The tests show that city and region entries are
// remembered under the category location, and faction entries under faction.
MapEntry map_entry(const QString& kind, const QString& name) {
    return MapEntry::from_dict({{"kind", to_std(kind)}, {"name", to_std(name)}});
}

QSet<QString> set_of(const QStringList& texts) { return QSet<QString>(texts.begin(), texts.end()); }

// A function: the library's list may not be built yet while this file's statics are.
QSet<QString> all_options() { return set_of(Memory::VALID_OPTIONS); }

// The catalog as sorted "token=category,category" lines, for comparisons that print well.
QStringList catalog_lines(const Memory::CatalogEntries& entries) {
    // Sorts the categories inside each line, then the lines themselves, so the comparison does not
    // depend on hash order. Example: token 林默 holding {skill, character} prints as
    // "林默=character,skill".
    QStringList lines;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        QStringList categories(it.value().begin(), it.value().end());
        std::sort(categories.begin(), categories.end());
        lines.append(it.key() + QLatin1Char('=') + categories.join(QLatin1Char(',')));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A QSet iterates in no fixed order, so options are sorted before they are compared with a list.
QStringList sorted(const QSet<QString>& options) {
    QStringList list(options.begin(), options.end());
    std::sort(list.begin(), list.end());
    return list;
}

// Reading preferences or the catalog with no file present falls back to depth standard, every
// valid option and no overwrite, and never creates the file.
TEST(AuthorAnalysisMemory, WithoutAFileKnowsNothingAndPrefersTheDefaults) {
    const TempFolder book;
    const Memory memory(book.path());
    EXPECT_TRUE(memory.catalog_entries().isEmpty());
    const Memory::Preferences preferences = memory.preferences();
    EXPECT_EQ(preferences.depth, QStringLiteral("standard"));
    EXPECT_EQ(preferences.options, all_options());
    EXPECT_FALSE(preferences.overwrite);
    EXPECT_FALSE(QFile::exists(memory.path()));
}

// The alias text mixes 、, space and comma separators and repeats 默哥. The expected file keeps the
// two aliases sorted and once each, and leaves the one-letter X out both as an alias and as a
// character. The extra option bogus is dropped from last_options.
TEST(AuthorAnalysisMemory, AnAcceptanceWritesTheFileAndIsReadBack) {
    const TempFolder book;
    const Memory memory(book.path());
    ManuscriptAnalysisProposal proposal = empty_proposal();
    proposal.characters = {Character({.name = utf8("林默"), .alias = utf8("默哥、阿默 X,默哥")}), Character({.name = utf8("X")})};
    proposal.world_entries = {WorldEntry(QStringLiteral("skill"), utf8("火球"))};
    proposal.map_entries = {map_entry(MapEntry::CITY, utf8("青石城")),
                            map_entry(MapEntry::FACTION, utf8("黑風寨"))};
    proposal.link_specs = {LinkSpec(QStringLiteral("character"), utf8("Lin 默"), utf8("持有"),
                                    QStringLiteral("world:equipment"), utf8("黑劍"))};
    memory.record_acceptance(proposal, {.options = all_options() + QSet<QString>{QStringLiteral("bogus")},
                                        .depth = QStringLiteral("complete"),
                                        .overwrite = true});

    // Byte-for-byte check: the relation key lowercases the source name ("Lin 默" becomes "lin 默"),
    // while the stored record keeps the spelling as accepted.
    EXPECT_EQ(QString::fromUtf8(testenv::read_file(BookPaths(book.path()).author_analysis_memory())),
              utf8(R"({
  "version": 1,
  "accepted_runs": 1,
  "accepted_entities": {
    "林默": {
      "name": "林默",
      "categories": [
        "character"
      ],
      "aliases": [
        "阿默",
        "默哥"
      ],
      "accepted_count": 1
    },
    "火球": {
      "name": "火球",
      "categories": [
        "skill"
      ],
      "aliases": [],
      "accepted_count": 1
    },
    "青石城": {
      "name": "青石城",
      "categories": [
        "location"
      ],
      "aliases": [],
      "accepted_count": 1
    },
    "黑風寨": {
      "name": "黑風寨",
      "categories": [
        "faction"
      ],
      "aliases": [],
      "accepted_count": 1
    }
  },
  "accepted_relations": {
    "character|lin 默|持有|world:equipment|黑劍": {
      "source_type": "character",
      "source_name": "Lin 默",
      "relation_type": "持有",
      "target_type": "world:equipment",
      "target_name": "黑劍"
    }
  },
  "preferences": {
    "last_depth": "complete",
    "last_options": [
      "chapters",
      "characters",
      "links",
      "map",
      "world"
    ],
    "last_overwrite": true
  }
}
)"));
    // Aliases become catalog tokens of their own, each pointing at the categories of the entity
    // that owns it.
    EXPECT_EQ(catalog_lines(memory.catalog_entries()),
              (QStringList{utf8("林默=character"), utf8("火球=skill"), utf8("阿默=character"), utf8("青石城=location"),
                           utf8("黑風寨=faction"), utf8("默哥=character")}));
    const Memory::Preferences preferences = memory.preferences();
    EXPECT_EQ(preferences.depth, QStringLiteral("complete"));
    EXPECT_EQ(preferences.options, all_options());
    EXPECT_TRUE(preferences.overwrite);
}

// The same name accepted first as a character and then as a skill is one entity with both
// categories.
TEST(AuthorAnalysisMemory, ANameAcceptedUnderTwoCategoriesKeepsBoth) {
    const TempFolder book;
    const Memory memory(book.path());
    ManuscriptAnalysisProposal as_character = empty_proposal();
    as_character.characters = {Character({.name = utf8("林默")})};
    ManuscriptAnalysisProposal as_skill = empty_proposal();
    as_skill.world_entries = {WorldEntry(QStringLiteral("skill"), utf8("林默"))};
    memory.record_acceptance(as_character, {.options = all_options(), .depth = QStringLiteral("quick")});
    memory.record_acceptance(as_skill, {.options = all_options(), .depth = QStringLiteral("quick")});

    EXPECT_EQ(catalog_lines(memory.catalog_entries()), QStringList{utf8("林默=character,skill")});
    const ordered_json stored = ordered_json::parse(testenv::read_file(memory.path()).toStdString());
    // Each acceptance adds one run, and each acceptance of the entity adds one to its count.
    EXPECT_EQ(stored["accepted_runs"], 2);
    EXPECT_EQ(stored["accepted_entities"][to_std(utf8("林默"))]["accepted_count"], 2);
}

// With only map and characters chosen, the equipment entry and the link are ignored even though
// present. The unknown depth deep is stored as standard, and overwrite is false when not given.
TEST(AuthorAnalysisMemory, OnlyTheChosenKindsAndValidChoicesAreRemembered) {
    const TempFolder book;
    const Memory memory(book.path());
    ManuscriptAnalysisProposal proposal = empty_proposal();
    proposal.characters = {Character({.name = utf8("林默")})};
    proposal.world_entries = {WorldEntry(QStringLiteral("equipment"), utf8("黑劍"))};
    proposal.map_entries = {map_entry(MapEntry::REGION, utf8("北境"))};
    proposal.link_specs = {LinkSpec(QStringLiteral("character"), utf8("林默"), utf8("持有"),
                                    QStringLiteral("world:equipment"), utf8("黑劍"))};
    memory.record_acceptance(proposal, {.options = {QStringLiteral("map"), QStringLiteral("characters")},
                                        .depth = QStringLiteral("deep")});

    EXPECT_EQ(catalog_lines(memory.catalog_entries()), (QStringList{utf8("北境=location"), utf8("林默=character")}));
    const ordered_json stored = ordered_json::parse(testenv::read_file(memory.path()).toStdString());
    EXPECT_TRUE(stored["accepted_relations"].empty());
    EXPECT_EQ(stored["preferences"].dump(), R"({"last_depth":"standard","last_options":["characters","map"],"last_overwrite":false})");
    EXPECT_EQ(sorted(memory.preferences().options), (QStringList{QStringLiteral("characters"), QStringLiteral("map")}));
}

// Fills the relations up to the cap with targets t0 through t(cap-1). The asserted size 1000 ties
// MAX_RELATIONS to that number.
TEST(AuthorAnalysisMemory, RelationsKeepTheirPlaceAndTheOldestGoBeyondAThousand) {
    const TempFolder book;
    const Memory memory(book.path());
    const auto link = [](int i, const QString& source) {
        return LinkSpec(QStringLiteral("character"), source, utf8("認識"), QStringLiteral("character"),
                        QStringLiteral("t%1").arg(i));
    };
    ManuscriptAnalysisProposal proposal = empty_proposal();
    for (int i = 0; i < Memory::MAX_RELATIONS; ++i) proposal.link_specs.append(link(i, QStringLiteral("Ann")));
    const Memory::Acceptance links_only{.options = {QStringLiteral("links")}, .depth = QStringLiteral("standard")};
    memory.record_acceptance(proposal, links_only);

    // Accepted again in another spelling: same key, new record, same place.
    proposal.link_specs = {link(0, QStringLiteral("ANN"))};
    // ANN lowercases to the same key as Ann, so the record is replaced but stays first in order.
    memory.record_acceptance(proposal, links_only);
    ordered_json relations = ordered_json::parse(testenv::read_file(memory.path()).toStdString())["accepted_relations"];
    ASSERT_EQ(relations.size(), 1000u);
    EXPECT_EQ(relations.begin().key(), to_std(utf8("character|ann|認識|character|t0")));
    EXPECT_EQ(relations.begin().value()["source_name"], "ANN");

    // One more new relation pushes out the first one, t0. It was re-accepted but kept its old
    // place, so its re-acceptance does not make it newest.
    proposal.link_specs = {link(1000, QStringLiteral("Ann"))};
    memory.record_acceptance(proposal, links_only);
    relations = ordered_json::parse(testenv::read_file(memory.path()).toStdString())["accepted_relations"];
    ASSERT_EQ(relations.size(), 1000u);
    EXPECT_EQ(relations.begin().key(), to_std(utf8("character|ann|認識|character|t1")));
    EXPECT_EQ((--relations.end()).key(), to_std(utf8("character|ann|認識|character|t1000")));
}

// Sixty aliases are given in descending order a60 … a01. Zero padding makes text order match
// number order, so keeping the first fifty after sorting leaves a01 through a50.
TEST(AuthorAnalysisMemory, AliasesAreCappedAtFiftyInSortedOrder) {
    const TempFolder book;
    const Memory memory(book.path());
    QStringList aliases;
    for (int i = 60; i > 0; --i) aliases.append(QStringLiteral("a%1").arg(i, 2, 10, QLatin1Char('0')));
    ManuscriptAnalysisProposal proposal = empty_proposal();
    proposal.characters = {Character({.name = utf8("林默"), .alias = aliases.join(QLatin1Char(' '))})};
    memory.record_acceptance(proposal, {.options = all_options(), .depth = QStringLiteral("standard")});
    const ordered_json stored = ordered_json::parse(testenv::read_file(memory.path()).toStdString());
    const ordered_json& kept = stored["accepted_entities"][to_std(utf8("林默"))]["aliases"];
    ASSERT_EQ(kept.size(), 50u);
    EXPECT_EQ(kept.front(), "a01");
    EXPECT_EQ(kept.back(), "a50");
}

// Memory files of every awkward shape: none raises; each part of the wrong type reads as empty.
TEST(AuthorAnalysisMemory, FilesOfEveryShapeReadWithoutAnError) {
    // One valid entity record, Lin with alias Lynn. The catalog keys of both are lowercased, as
    // the known lines show.
    const QByteArray good_entities =
        R"({"lin": {"name": "Lin", "categories": ["character"], "aliases": ["Lynn"], "accepted_count": 1}})";
    const QByteArray good_preferences = R"({"last_depth": "quick", "last_options": ["map"], "last_overwrite": true})";
    // The version is pasted in as raw JSON, so "\"1\"" yields a version that is text rather than a
    // number.
    const auto memory_file = [](const QByteArray& entities, const QByteArray& preferences, const QByteArray& version = "1") {
        return "{\"version\": " + version + ", \"accepted_runs\": 3, \"accepted_entities\": " + entities +
               ", \"accepted_relations\": {}, \"preferences\": " + preferences + "}";
    };
    const QStringList known{QStringLiteral("lin=character"), QStringLiteral("lynn=character")};
    struct Case {
        const char* name;
        QByteArray content;
        QStringList catalog;
        QString depth;
        QStringList options;  // empty: all five
        bool overwrite;
    };
    // Cases show that a byte-order mark, wrong or missing version, or non-object content discards
    // the whole file. A wrong-typed entities or preferences part drops only that part.
    // last_overwrite of 0 reads as false and "yes" as true. In the last case only d contributes,
    // and only its trimmed alias dee, since its other names are one letter long.
    const Case cases[] = {
        {"valid", memory_file(good_entities, good_preferences), known, "quick", {"map"}, true},
        {"not JSON", "{\"version\": 1,", {}, "standard", {}, false},
        {"a byte-order mark", "\xEF\xBB\xBF" + memory_file(good_entities, good_preferences), {}, "standard", {}, false},
        {"not an object", "[1]", {}, "standard", {}, false},
        {"version 2", memory_file(good_entities, good_preferences, "2"), {}, "standard", {}, false},
        {"version as text", memory_file(good_entities, good_preferences, "\"1\""), {}, "standard", {}, false},
        {"no version", R"({"accepted_entities": {"lin": {"name": "Lin", "categories": ["character"]}}})", {},
         "standard", {}, false},
        {"entities a list", memory_file("[1, 2]", good_preferences), {}, "quick", {"map"}, true},
        {"preferences a text", memory_file(good_entities, "\"quick\""), known, "standard", {}, false},
        {"last_options a text", memory_file(good_entities, R"({"last_options": "map", "last_overwrite": 0})"), known,
         "standard", {}, false},
        {"unknown depth, no valid option",
         memory_file(good_entities, R"({"last_depth": "deep", "last_options": ["bogus", 3], "last_overwrite": "yes"})"),
         known, "standard", {}, true},
        {"records of the wrong shape",
         memory_file(R"({"a": 5, "b": {"name": "Bo", "categories": "character"}, "c": {"name": "Cy", "categories": [" ", null]},
                         "d": {"name": "D", "aliases": [" Dee ", "E", 7], "categories": [" skill "]},
                         "e": {"categories": ["pet"], "aliases": "Eve"}})",
                     good_preferences),
         {"dee=skill"}, "quick", {"map"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder book;
        const Memory memory(book.path());
        // The file is written after the memory object exists, so every read below must come from
        // disk at call time.
        testenv::write_file(memory.path(), c.content);
        EXPECT_EQ(catalog_lines(memory.catalog_entries()), c.catalog);
        const Memory::Preferences preferences = memory.preferences();
        EXPECT_EQ(preferences.depth, c.depth);
        EXPECT_EQ(sorted(preferences.options), c.options.isEmpty() ? sorted(all_options()) : c.options);
        EXPECT_EQ(preferences.overwrite, c.overwrite);
        // Reading never rewrites the file, even when its content was unusable.
        EXPECT_EQ(testenv::read_file(memory.path()), c.content);
    }
}

// The file has an extra key, a list for entities, a text for preferences and a text for runs.
TEST(AuthorAnalysisMemory, RecordingReplacesOnlyThePartsOfTheWrongType) {
    const TempFolder book;
    const Memory memory(book.path());
    testenv::write_file(memory.path(), R"({"note": "kept", "version": 1, "accepted_entities": ["x"],
        "accepted_relations": {"k": {"source_type": "character"}}, "preferences": "x", "accepted_runs": "many"})");
    ManuscriptAnalysisProposal proposal = empty_proposal();
    proposal.characters = {Character({.name = utf8("林默")})};
    memory.record_acceptance(proposal, {.options = all_options(), .depth = QStringLiteral("complete")});

    // After one acceptance, the extra note and the key order survive and the well-typed relations
    // object is kept, incomplete record included. Entities and preferences are replaced, and runs
    // restarts at 1 because "many" is not a count.
    const ordered_json stored = ordered_json::parse(testenv::read_file(memory.path()).toStdString());
    EXPECT_EQ(stored.dump(), to_std(utf8(
        R"({"note":"kept","version":1,"accepted_entities":{"林默":{"name":"林默","categories":["character"],"aliases":[],"accepted_count":1}},)"
        R"("accepted_relations":{"k":{"source_type":"character"}},)"
        R"("preferences":{"last_depth":"complete","last_options":["chapters","characters","links","map","world"],"last_overwrite":false},)"
        R"("accepted_runs":1})")));

    // A file of another version starts over.
    testenv::write_file(memory.path(), R"({"version": 2, "accepted_runs": 9, "note": "old"})");
    // A version-2 file is not merged: the written file holds only fresh content, and the old note
    // and run count are gone.
    memory.record_acceptance(proposal, {.options = {QStringLiteral("chapters")}, .depth = QStringLiteral("quick")});
    EXPECT_EQ(ordered_json::parse(testenv::read_file(memory.path()).toStdString()).dump(),
              R"({"version":1,"accepted_runs":1,"accepted_entities":{},"accepted_relations":{},)"
              R"("preferences":{"last_depth":"quick","last_options":["chapters"],"last_overwrite":false}})");
}

// The first acceptance creates the memory file, then the whole cache folder is snapshotted.
TEST(AuthorAnalysisMemory, AFailedWriteRaisesAndLeavesTheOldFile) {
    const TempFolder book;
    const Memory memory(book.path());
    ManuscriptAnalysisProposal proposal = empty_proposal();
    proposal.characters = {Character({.name = utf8("林默")})};
    memory.record_acceptance(proposal, {.options = all_options(), .depth = QStringLiteral("quick")});
    const QString folder = BookPaths(book.path()).cache_dir();
    const testenv::Files before = testenv::files_under(folder);

    proposal.characters = {Character({.name = utf8("林瑤")})};
    {
        // While this object lives, writes to the memory path fail with ENOSPC. The inner braces
        // end the failure before the folder is compared again.
        const ScopedWriteFailure failure(memory.path(), ENOSPC);
        EXPECT_THROW(memory.record_acceptance(proposal, {.options = all_options(), .depth = QStringLiteral("quick")}),
                     RuntimeError);
    }
    // Comparing every file under the folder checks that the old memory file is unchanged and that
    // no extra file was left behind.
    EXPECT_EQ(testenv::files_under(folder), before);
}

}  // namespace
