#pragma once
// The book-context holder that every AI engine makes on its book and hands to
// AITaskOrchestrator::build_context, which uses it only for its book folder. It also renders the
// whole book as one prompt context sized by a compute profile (`build`): every store, the derived
// trackers and ledger, the enabled entries of the two shared libraries (style references and
// approved web research) and the selected chapter in full. The dispatcher's evidence packet is
// what prompts carry; `build` is the complete rendering beside it.
//
// Threads: made by an engine when the engine is made; `build` reads every store and runs the
// trackers and the ledger (seconds on a large book), so it runs in a worker.
#include "app/entity_catalog/entity_catalog.h"
#include "app/novel_debug/foreshadow_tracker_engine.h"
#include "app/novel_debug/outline_tracker_engine.h"
#include "app/novel_debug/story_state_ledger_engine.h"
#include "app/world/world_schema_registry.h"

#include <QList>
#include <QPair>
#include <QString>

class NovelContextBuilder {
public:
    // Characters of the whole context by profile; any other profile uses medium.
    static const QList<QPair<QString, int>> PROFILE_LIMITS;
    static inline const QString DEFAULT_PROFILE = QStringLiteral("medium");

    // The folder is resolved, not validated. Reads the book's custom categories (twice: for its own
    // registry and for the catalog's) and fails with their RuntimeError ("無法讀取自訂分類：" + cause,
    // ...) when they cannot be read; every engine that makes one fails with it. May copy an older
    // article library into place (see shared_style_library_path).
    explicit NovelContextBuilder(const QString& project_root);

    const QString& project_root() const { return project_root_; }

    // The whole book as one context for the profile ("low", "medium" or "high"): sections in a
    // fixed order, each cut to its limit with a note, and the whole cut to the profile's limit with
    // a reminder. An empty `selected_chapter_id` selects no chapter. A store or library that cannot
    // be read raises its RuntimeError; no partial context is returned.
    QString build(const QString& selected_chapter_id = QString(), const QString& profile = DEFAULT_PROFILE);

private:
    QString project_root_;
    WorldSchemaRegistry registry_;
    EntityCatalog catalog_;
    StoryStateLedgerEngine ledger_;
    ForeshadowTrackerEngine foreshadow_tracker_;
    OutlineTrackerEngine outline_tracker_;
    QString style_library_;
    QString research_library_;
};
