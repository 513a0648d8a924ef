#pragma once
// Adds the ticked AI record proposals to the book under the data hash and a whole-book backup,
// with the map entries and entity links their fields imply. Never overwrites a record of the same
// name. A failed save restores the backup, so the book is never left half-applied.
#include "app/characters/character_repository.h"
#include "app/data_safety/book_backup_service.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_ai/assistants/ai_data_proposal.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_repository.h"

#include <functional>

class AIProposalApplier {
public:
    static inline const QString BACKUP_LABEL = QStringLiteral("AI 架構提案寫入前");
    static inline const QString BACKUP_PREFIX = QStringLiteral("before_ai_proposal");
    static inline const QString WORLD_TAG = QStringLiteral("AI提案");

    // Validates the folder (BookManager's ValueError propagates).
    explicit AIProposalApplier(const QString& project_root);

    const QString& project_root() const { return root_; }

    // Refuses (nothing written) when the data changed since the proposal, nothing is selected, a
    // store cannot be read, a name already exists or the backup fails; a derived record that is
    // invalid refuses after the backup, with nothing written. A failed save restores the backup: RuntimeError "AI 提案寫入失敗，已自動還原：" + cause,
    // or, when the restore fails too, "AI 提案寫入失敗，且自動還原失敗：" + cause + "｜" + the
    // restore's cause + the backup's path.
    // `cancel_check` (when given) is asked before the backup and again before the first save: a
    // true answer ends the apply with GenerationCancelledError and nothing written. Once the saves
    // have begun they run to their end (or to the restore), so no store is left half-applied.
    ProposalApplyResult apply(const AIDataProposal& proposal, const QStringList& selected_ids,
                              const std::function<bool()>& cancel_check = {}) const;

private:
    QString root_;
    CharacterRepository characters_;
    WorldRepository world_;
    StoryDesignRepository story_;
    MapRepository map_;
    EntityLinkRepository links_;
    BookBackupService backups_;
};
