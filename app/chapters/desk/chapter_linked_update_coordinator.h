#pragma once
// The chapter linked update: turns the text of one saved chapter into reviewed changes of the
// story database (links, places, holders, skill users, pets, foreshadow states, new characters and
// world entries, relations between characters, story events), applies the ticked ones as one
// transaction under a whole-book backup, and takes the newest applied transaction back while the
// data files are as it left them. No AI is called.
//
// Two sources feed the analysis: sentence rules of its own over the stored records (every
// candidate they make is "高" and ticked), and the rule-based semantic pipeline of the manuscript
// analysis, whose candidates carry the pipeline's label and score and are ticked only at "高".
//
// The stores are read again at every call. The pipeline reads the canon and the recognition
// templates once, at the first analysis, so that a second analysis of one preview recognises names
// against the canon as it was when the preview opened. An analysis may run on a worker thread while
// the GUI thread keeps the coordinator; the pipeline is used by one analysis at a time.
//
// An apply holds the locks of the files it writes from its reads after the backup to the end of a
// restore; an undo holds the lock of every data file from its fingerprint check to the end of its
// restore, so no other writer of this process comes in between.
#include "app/chapters/desk/linked_update_history_repository.h"
#include "app/chapters/desk/linked_update_report.h"
#include "app/chapters/desk/linked_update_transaction.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/rule_pattern.h"
#include "app/data_safety/book_backup_service.h"
#include "app/entity_links/entity_link.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/growth/growth_tracking_service.h"
#include "app/map_editor/map_repository.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/story_events/story_event_repository.h"
#include "app/world/world_repository.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

class ManuscriptSemanticPipeline;
class ValidatedBookRoot;

class ChapterLinkedUpdateCoordinator {
public:
    // --- Class constants ---
    static const RulePatternConstant& SENTENCE_SPLIT_PATTERN;
    static const RulePatternConstant LOCATION_VERBS;
    static const RulePatternConstant OWNER_VERBS;
    static const RulePatternConstant SKILL_VERBS;
    static const RulePatternConstant PET_ROLE_PATTERN;    // the role is group 1
    static const RulePatternConstant PET_STATUS_PATTERN;  // the condition is group 1
    // What follows a pet's name when it levels up; the number is group 1, the unit group 2.
    static inline const QString PET_LEVEL_SUFFIX =
        QStringLiteral("(?:升到|升至|提升到|提升至|達到)(?:第)?([0-9一二三四五六七八九十百]+)(級|階)");
    // (verb pattern, relation word) rows that no operation reads: relations between characters come
    // only from the semantic pipeline.
    static const QList<QPair<QString, QString>> RELATION_RULES;
    static constexpr int MAX_CANDIDATES = 250;
    static constexpr qsizetype MAX_SENTENCE_CHARS = 1000;
    static constexpr qsizetype MAX_EVIDENCE_CHARS = 1000;
    static constexpr qsizetype MAX_LINK_DESCRIPTION_CHARS = 1000;

    static inline const QString LOCATION_FIELD = QStringLiteral("目前位置");
    static inline const QString FIRST_APPEARANCE_FIELD = QStringLiteral("首次出場章節");
    static inline const QString UNSET = QStringLiteral("未設定");
    static inline const QString BACKUP_PREFIX = QStringLiteral("before_linked_update");
    static inline const QString ERROR_OPERATION = QStringLiteral("正文連動更新");

    // Analysis messages.
    static inline const QString CHAPTER_NOT_FOUND = QStringLiteral("找不到要分析的章節。");
    static inline const QString EMPTY_CHAPTER = QStringLiteral("目前章節沒有正文可供連動分析。");
    // Apply and undo messages.
    static inline const QString NOTHING_SELECTED = QStringLiteral("請至少勾選一項連動修改。");
    static inline const QString CHAPTER_GONE = QStringLiteral("章節已不存在，請重新分析。");
    static inline const QString CHAPTER_CHANGED = QStringLiteral("正文已在預覽後變更，請重新分析再套用。");
    static inline const QString FAILED_RESTORED = QStringLiteral("連動更新失敗，已還原修改前資料：");
    static inline const QString FAILED_NOT_RESTORED = QStringLiteral("連動更新失敗，且自動還原失敗：");
    static inline const QString NAME_UNRESOLVED = QStringLiteral("人物或設定尚未收入；請同時勾選相關的新資料候選。");
    static inline const QString CHARACTER_NOT_STORED = QStringLiteral("人物尚未收入；請同時勾選相關的新人物候選。");
    static inline const QString ITEM_NOT_STORED = QStringLiteral("新物品尚未收入；請同時勾選相關的新資料候選。");
    static inline const QString CHARACTER_CHANGED = QStringLiteral("人物資料已變更，請重新分析。");
    static inline const QString WORLD_CHANGED = QStringLiteral("設定資料已變更，請重新分析。");
    static inline const QString FORESHADOW_CHANGED = QStringLiteral("伏筆資料已變更，請重新分析。");
    static inline const QString BLANK_CHARACTER = QStringLiteral("新人物名稱不可空白，請重新分析。");
    static inline const QString BLANK_WORLD_ENTRY = QStringLiteral("新設定名稱或分類不可空白，請重新分析。");
    static inline const QString NOTHING_TO_UNDO = QStringLiteral("目前沒有可復原的正文連動更新。");
    static inline const QString DATA_CHANGED_SINCE =
        QStringLiteral("連動套用後資料已再次變更。為避免覆蓋後續編輯，請改用「全域工具 → 完整備份」人工選擇版本。");

    // The undo restored the data but its transaction could not be marked undone: the message names
    // both backups and then the history's message. The transaction stays "applied".
    class HistoryNotUpdatedError : public RuntimeError {
    public:
        HistoryNotUpdatedError(const QString& message, LinkedUpdateUndoResult restored)
            : RuntimeError(message), restored_(std::move(restored)) {}
        const LinkedUpdateUndoResult& restored() const { return restored_; }

    private:
        LinkedUpdateUndoResult restored_;
    };

    // Validates the book through the backup service (ValueError of BookManager::validate_book_root).
    // Reads no store.
    explicit ChapterLinkedUpdateCoordinator(const QString& project_root);
    // On a book already validated (an opened book).
    explicit ChapterLinkedUpdateCoordinator(const ValidatedBookRoot& project_root);
    ~ChapterLinkedUpdateCoordinator();
    ChapterLinkedUpdateCoordinator(const ChapterLinkedUpdateCoordinator&) = delete;
    ChapterLinkedUpdateCoordinator& operator=(const ChapterLinkedUpdateCoordinator&) = delete;

    const QString& project_root() const { return backup_.book_root(); }
    const LinkedUpdateHistoryRepository& history() const { return history_; }
    // Replaces the backup service's folder mover (tests make a restore fail).
    BookBackupService& backup_service() { return backup_; }

    // The candidates of the chapter, at most MAX_CANDIDATES. RuntimeError CHAPTER_NOT_FOUND,
    // EMPTY_CHAPTER, or the message of a store that cannot be read. Writes nothing.
    LinkedUpdateReport analyze(const QString& chapter_id);

    // Applies the report's candidates whose ids are selected, in report order (other ids are
    // ignored). RuntimeError on every refusal or failure; a failure after the backup restores it.
    // Every data file is locked from before the backup to the end of a restore, and an operation
    // journal names the backup from the first write to the history record, so that a process killed
    // in between is put back by the next opening.
    LinkedUpdateApplyResult apply(const LinkedUpdateReport& report, const QStringList& selected_ids);
    // The newest applied transaction, or nothing; the history's RuntimeError when it cannot be read.
    std::optional<LinkedUpdateTransaction> last_applied_transaction() const;
    // Restores the backup of the newest applied transaction while the data is as that apply left
    // it. RuntimeError on a refusal or failure; HistoryNotUpdatedError when only the history failed.
    // From the restore's safety backup to the history record an operation journal names that backup,
    // so that a take-back killed in between leaves the apply and its "applied" record as they were.
    LinkedUpdateUndoResult undo_last();

    // --- Operations with fixed behaviour ---
    static const Chapter* _find_chapter(const NovelDocument& document, const QString& chapter_id);
    // Split after 。！？!? and at every run of line feeds; trimmed, empty ones dropped, each cut to
    // its first 1000 characters.
    static QStringList _sentences(const QString& content);
    // The name, then the parts of the alias split at 、 , ， ; / ；: trimmed, blanks and repeats dropped.
    static QStringList _character_tokens(const Character& character);
    static QStringList _split_names(const QString& value);
    static bool _contains_any(const QString& text, const QStringList& tokens);
    static QString _first_matching_sentence(const QStringList& sentences, const QStringList& tokens);
    // The names of the (name, id) pairs that occur in the text, in pair order, each once.
    static QStringList _unique_names_in_text(const QString& text, const QList<QPair<QString, QString>>& named_ids);
    // False when the up to 24 characters before the verb end in a negation or hold a supposition or
    // plan that runs up to the verb.
    static bool _asserted_at(const QString& sentence, qsizetype verb_start);
    static EntityLinkSignature _link_signature(const QString& source_type, const QString& source_id,
                                               const QString& relation, const QString& target_type,
                                               const QString& target_id);
    // The first 24 hex digits of the SHA-256 of the parts joined by U+001F, as UTF-8.
    static QString _candidate_id(const QStringList& parts);
    static QString _content_hash(const QString& content);
    // Appends the candidate unless its id is in `candidate_keys` (the first of an id wins).
    static void _append_candidate(QList<LinkedUpdateCandidate>& candidates, QSet<QString>& candidate_keys,
                                  LinkedUpdateCandidate candidate);
    // The label of a world category in the candidates' titles ("設定" for any other key).
    static QString _world_category_label(const QString& category);
    // Built for the rules and called by none of them: whether some stored character's case-folded
    // name equals the trimmed, case-folded name; whether the trimmed text is 2 to 5 characters, each
    // in U+4E00..U+9FFF.
    bool _known_character_name(const QString& name) const;
    static bool _looks_like_character_name(const QString& name);
    // No field may take two values from one preview: candidates for one character's place or one
    // world field are merged (users of a skill) or reduced to one, or dropped when they disagree.
    static QList<LinkedUpdateCandidate> _resolve_state_conflicts(const QList<LinkedUpdateCandidate>& candidates);

private:
    explicit ChapterLinkedUpdateCoordinator(BookBackupService backup);

    ManuscriptSemanticPipeline& pipeline();

    BookBackupService backup_;
    NovelRepository novel_;
    CharacterRepository characters_;
    WorldRepository world_;
    MapRepository map_;
    StoryDesignRepository story_design_;
    EntityLinkRepository links_;
    RelationshipGraphRepository graph_;
    GrowthTrackingService growth_;
    StoryEventRepository story_events_;
    LinkedUpdateHistoryRepository history_;
    std::mutex pipeline_mutex_;  // held by an analysis from the pipeline's making to its last use
    std::unique_ptr<ManuscriptSemanticPipeline> pipeline_;
};
