/*
 * Gives each context test a fresh book. Constructing ContextBook redirects the shared libraries to
 * a private checkout, deletes the shared style and research library files, and creates a blank
 * book root inside its own TempFolder. Each setter rewrites one whole store through its
 * repository, so a test changes canon by calling it again; the read helpers return segment-cache
 * paths and bytes and a snapshot of stored files for before and after comparisons. The free
 * builders stamp each record with the fixed TIME, so saved data does not depend on the clock.
 */
#pragma once
// A small book in a temporary folder for the AI context tests, with the libraries that every book
// shares kept in a private checkout in the test's own home (never the real one), emptied for each
// book.
#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_document.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character.h"
#include "app/characters/character_repository.h"
#include "app/common/json_store.h"
#include "app/entity_links/entity_link.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/map_editor/map_entry.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_ai/context/ai_task_orchestrator.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/runtime_paths.h"
#include "app/story_design/story_design_repository.h"
#include "app/style_library/style_reference_repository.h"
#include "app/world/world_entry.h"
#include "app/world/world_repository.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace context_book {

// One fixed timestamp for every created and updated field the builders set.
inline const QString TIME = QStringLiteral("2024-05-01T08:00:00+00:00");

inline void use_private_libraries() {
    set_runtime_override(RuntimeOverride{QString(), testenv::home() + QStringLiteral("/checkout"), false});
}

class ContextBook {
public:
    ContextBook() {
        // Must come first: the two shared library paths removed next are resolved after this
        // override is in place.
        use_private_libraries();
        // The checkout is shared by every book in one home, so removing both library files is what
        // makes each book start with empty libraries.
        QFile::remove(shared_style_library_path());
        QFile::remove(shared_research_library_path());
        // folder is declared before root, so it already exists when the body creates the book
        // inside it.
        root = BookManager::ensure_blank_book_root(folder.file(QStringLiteral("書")), QStringLiteral("測試書"));
    }

    TempFolder folder;
    QString root;
    BookPaths paths() const { return BookPaths(root); }

    // save replaces the whole novel; the title defaults to the one the blank root was created
    // with.
    void novel(const QList<Chapter>& chapters, const QString& title = QStringLiteral("測試書")) const {
        NovelRepository(paths().novel()).save(NovelDocument(title, chapters));
    }
    void characters(const QList<Character>& list) const { CharacterRepository(paths().characters()).save_all(list); }
    void world(const QList<WorldEntry>& list) const { WorldRepository(paths().world()).save_all(list); }
    void map(const QList<MapEntry>& list) const { MapRepository(paths().map()).save_all(list); }
    void design(const StoryDesignDocument& document) const { StoryDesignRepository(paths().story_design()).save(document); }
    void graph(const QList<CharacterNode>& nodes, const QList<CharacterRelation>& relations) const {
        RelationshipGraphRepository(paths().character_relations()).save(nodes, relations);
    }
    void links(const QList<EntityLink>& list) const { EntityLinkRepository(paths().entity_links()).save_all(list); }
    void articles(const QList<StyleReference>& list) const {
        // Writes the shared style library rather than the book, which is why stores() adds it
        // under its own key.
        StyleReferenceRepository(shared_style_library_path()).save_all(list);
    }

    QString segment_file(const QString& segment) const { return paths().segment_cache_file(segment); }
    QByteArray segment_bytes(const QString& segment) const { return testenv::read_file(segment_file(segment)); }
    // The segment files present, by name without ".json".
    QStringList segment_files() const {
        QStringList names;
        // Hidden files are listed too, and a name without the .json ending is kept whole, so
        // unexpected files still show up.
        for (const QString& file : QDir(paths().segment_cache_dir()).entryList(QDir::Files | QDir::Hidden))
            names.append(file.endsWith(QStringLiteral(".json")) ? file.chopped(5) : file);
        return names;
    }
    // Every file of the book's data folder and of the shared libraries, for "nothing else changed".
    testenv::Files stores() const {
        testenv::Files files = testenv::files_under(paths().data_dir());
        const QString library = shared_style_library_path();
        // Added only when present, since the constructor deleted it; the research library is not
        // part of this snapshot.
        if (QFileInfo::exists(library)) files.insert(QStringLiteral("<library>"), testenv::read_file(library));
        return files;
    }
};

inline Chapter chapter(const QString& id, const QString& title, const QString& content,
                       const QString& summary = QString(), const QString& notes = QString()) {
    // Chapter takes title, content, summary and notes before the id, the reverse of this helper's
    // order.
    return Chapter(title, content, summary, notes, id, TIME, TIME);
}

// The context that build_context gave for the orchestrator's latest packet and `dispatch`.
inline QString dispatched_context(const AITaskOrchestrator& orchestrator, const AITaskDispatch& dispatch) {
    // Dereferenced without a check, so the orchestrator must have produced a packet before this is
    // called.
    const EvidencePacket& packet = *orchestrator.last_evidence_packet();
    return "【AI 智慧調度】\n" + dispatch.prompt_summary() + "\n\n【證據包狀態】\n" + packet.status_summary() + "\n\n" +
           packet.text();
}

// The packet's block of the selected chapter in a prompt, up to the next block; empty when absent.
inline QString selected_block(const QString& prompt) {
    const qsizetype start = prompt.indexOf(QStringLiteral("【目前選取章節】\n"));
    if (start < 0) return QString();
    // Searching from start finds the next block heading after this one; with none, end is negative
    // and mid takes the rest of the prompt.
    const qsizetype end = prompt.indexOf(QStringLiteral("\n\n【"), start);
    return prompt.mid(start, end < 0 ? -1 : end - start);
}

inline Character person(const QString& id, const QString& name, Character::Init init = {}) {
    // name and id always replace whatever the passed init held for them.
    init.name = name;
    init.character_id = id;
    return Character(init);
}

inline WorldEntry world_entry(const QString& id, const QString& category, const QString& name, WorldFields fields = {},
                              QStringList tags = {}) {
    return WorldEntry(category, name, fields, tags, id, TIME, TIME);
}

inline MapEntry place(const QString& id, const QString& kind, const QString& name, const QString& affiliation = {},
                      const QString& description = {}) {
    MapEntry::Init init;
    init.kind = kind;
    init.name = name;
    init.affiliation = affiliation;
    init.description = description;
    init.entry_id = id;
    // Both timestamps are the same fixed TIME, as for chapters and world entries.
    init.created_at = init.updated_at = TIME;
    return MapEntry(init);
}

}  // namespace context_book
