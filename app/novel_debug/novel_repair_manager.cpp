/*
 * Applies one AI repair proposal to the store file of its target type, holding that file's lock
 * while it works. The helpers turn a target type into a store path and a repository, find a record
 * by id, rebuild that record from the proposed mapping, save the whole store, and read the record
 * back to compare it. apply() first checks the current record's hash against the proposal's source
 * hash. It then copies the store file into the snapshot folder, saves and verifies, and on any
 * failure puts the snapshot's bytes back through restore_snapshot(). Failures are collected as
 * errors of the result instead of being raised, and the optional step hook is called after the
 * snapshot is written and again after the save.
 */
#include "app/novel_debug/novel_repair_manager.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"
#include "app/common/time_util.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_debug/novel_repair_analyzer.h"
#include "app/world/world_repository.h"

#include <QDir>

#include <algorithm>
#include <optional>

namespace {

// An alias of the proposal's chapter target, so that the type checks below read the same way for
// all four types.
const QString& TARGET_CHAPTER = NovelRepairProposal::TARGET_CHAPTER;

// Any type outside the four known ones gets the unsupported-target text; apply() reports the same
// text when store_path() gives an empty path.
QString missing_text(const QString& type) {
    if (type == TARGET_CHAPTER) return QStringLiteral("找不到要修正的章節。");
    if (type == NovelIssue::TARGET_CHARACTER) return QStringLiteral("找不到要修正的人物。");
    if (type == NovelIssue::TARGET_WORLD) return QStringLiteral("找不到要修正的設定。");
    if (type == NovelIssue::TARGET_MAP) return QStringLiteral("找不到要修正的地圖項目。");
    return QStringLiteral("不支援的 AI 修正目標。");
}

// The store file of a target type; empty for a type no repair may touch.
QString store_path(const BookPaths& paths, const QString& type) {
    if (type == TARGET_CHAPTER) return paths.novel();
    if (type == NovelIssue::TARGET_CHARACTER) return paths.characters();
    if (type == NovelIssue::TARGET_WORLD) return paths.world();
    if (type == NovelIssue::TARGET_MAP) return paths.map();
    // apply() checks for this empty path and rejects the type before it takes any lock or reads
    // anything.
    return QString();
}

// Returns the index of the first record whose id equals `id`, or -1 when there is none; with
// duplicate ids, only the first one is ever read or replaced.
template <typename List, typename IdOf>
qsizetype position_of(const List& records, const QString& id, IdOf id_of) {
    const auto it = std::find_if(records.cbegin(), records.cend(), [&](const auto& r) { return id_of(r) == id; });
    return it == records.cend() ? -1 : it - records.cbegin();
}

// Id getters passed to position_of() for each record type; world entries and map entries both use
// entry_id as their key.
const auto chapter_id_of = [](const Chapter& c) { return c.chapter_id; };
const auto character_id_of = [](const Character& c) { return c.character_id; };
const auto world_id_of = [](const WorldEntry& e) { return e.entry_id; };
const auto map_id_of = [](const MapEntry& e) { return e.entry_id; };

// The record's stored mapping as the store holds it now; nullopt when no record has the id. A store
// that cannot be read raises its own error.
std::optional<ordered_json> read_record(const QString& path, const QString& type, const QString& id) {
    // The found record is turned back into its stored mapping with to_dict(), so callers hash and
    // compare mappings rather than record objects.
    const auto found = [&](const auto& records, auto id_of) -> std::optional<ordered_json> {
        const qsizetype at = position_of(records, id, id_of);
        if (at < 0) return std::nullopt;
        return records[at].to_dict();
    };
    if (type == TARGET_CHAPTER) return found(NovelRepository(path).load().chapters, chapter_id_of);
    if (type == NovelIssue::TARGET_CHARACTER) return found(CharacterRepository(path).load_all(), character_id_of);
    if (type == NovelIssue::TARGET_WORLD) return found(WorldRepository(path).load_all(), world_id_of);
    // Every other type falls through to the map repository; the callers only get here after
    // store_path() has accepted the type.
    return found(MapRepository(path).load_all(), map_id_of);
}

// The record built from `proposed` (its time stamp renewed where it has one) in the place of the
// one with the id among `records`.
template <typename Record, typename IdOf>
void replace_record(QList<Record>& records, const QString& type, const QString& id, IdOf id_of,
                    const ordered_json& proposed) {
    // The id is looked up again in the freshly loaded list. A missing id raises here, and apply()
    // turns that into a restore of the snapshot.
    const qsizetype at = position_of(records, id, id_of);
    if (at < 0) throw RuntimeError(missing_text(type));
    // The whole record is rebuilt from the proposed mapping, so every key of proposed_data
    // replaces the stored record, not only the changed fields.
    Record record = Record::from_dict(proposed);
    // Only record types that have touch() get their time stamp renewed; for the others, the
    // requires-expression drops the call at compile time.
    if constexpr (requires { record.touch(); }) record.touch();
    records[at] = std::move(record);
}

// Reads the store again, replaces the record and saves the whole store.
void save_record(const QString& path, const QString& type, const QString& id, const ordered_json& proposed) {
    // Character, world and map stores are flat lists that are loaded and saved whole. Chapters sit
    // inside a NovelDocument, so the chapter branch saves the whole loaded document back.
    const auto save_list = [&](const auto& repository, auto id_of) {
        auto records = repository.load_all();
        replace_record(records, type, id, id_of, proposed);
        repository.save_all(records);
    };
    if (type == TARGET_CHAPTER) {
        const NovelRepository repository(path);
        NovelDocument document = repository.load();
        replace_record(document.chapters, type, id, chapter_id_of, proposed);
        repository.save(document);
    } else if (type == NovelIssue::TARGET_CHARACTER) {
        save_list(CharacterRepository(path), character_id_of);
    } else if (type == NovelIssue::TARGET_WORLD) {
        save_list(WorldRepository(path), world_id_of);
    } else {
        save_list(MapRepository(path), map_id_of);
    }
}

// Reads the record back and compares every changed field with what was proposed; raises the first
// difference.
void verify(const QString& path, const NovelRepairProposal& proposal) {
    // The record is read again from the file rather than from the saved list, so the check covers
    // what actually reached the store.
    const std::optional<ordered_json> stored = read_record(path, proposal.target_type, proposal.target_id);
    if (!stored) throw RuntimeError(missing_text(proposal.target_type));
    // Each set field must read back as exactly the proposed text; for example, a stored summary of
    // "A " does not match a proposed "A".
    for (const auto& [key, value] : proposal.set_fields) {
        if (repair_field_value(proposal.target_type, *stored, key) != value)
            throw RuntimeError(QStringLiteral("寫入後欄位核對不一致：") + key);
    }
    // Text edits are checked against the same field of proposed_data, not by running find/replace
    // again, so the result of each edit must already be in proposed_data.
    for (const TextEdit& edit : proposal.text_edits) {
        if (repair_field_value(proposal.target_type, *stored, edit.field) !=
            repair_field_value(proposal.target_type, proposal.proposed_data, edit.field))
            throw RuntimeError(QStringLiteral("文字修正寫入後核對不一致：") + edit.field);
    }
}

}  // namespace

// The root is resolved once, and snapshot_dir_ is derived from that resolved root;
// restore_snapshot() accepts only snapshots inside this folder.
NovelRepairManager::NovelRepairManager(const QString& project_root)
    : project_root_(resolved_path(project_root)), snapshot_dir_(BookPaths(project_root_).ai_debug_history_dir()) {}

RepairApplyResult NovelRepairManager::apply(const NovelRepairProposal& proposal) const {
    // changed_fields is filled before any check, so even a failed result names the fields the
    // proposal meant to change.
    RepairApplyResult result{.target_type = proposal.target_type, .target_id = proposal.target_id};
    for (const auto& [key, value] : proposal.set_fields) result.changed_fields << key;
    // A field that is both set and text-edited is listed once, at its set-field position.
    for (const TextEdit& edit : proposal.text_edits)
        if (!result.changed_fields.contains(edit.field)) result.changed_fields << edit.field;

    const QString path = store_path(BookPaths(project_root_), proposal.target_type);
    if (path.isEmpty()) {
        result.errors << missing_text(proposal.target_type);
        return result;
    }
    // From the first read to the end of a restore no other writer of this process touches the file.
    const PathLockGuard lock(path);

    std::optional<ordered_json> current;
    try {
        // If the store cannot be read, the apply ends here and no snapshot is written.
        current = read_record(path, proposal.target_type, proposal.target_id);
    } catch (const std::exception& error) {
        result.errors << error_message(error);
        return result;
    }
    if (!current) {
        result.errors << missing_text(proposal.target_type);
        return result;
    }
    // A different hash means the record changed after the analysis; nothing is written, and the
    // proposal has to be produced again.
    if (NovelRepairAnalyzer::data_hash(*current) != proposal.source_hash) {
        result.errors << QStringLiteral("AI 分析後目標資料已有變更；請重新檢查並再次產生修正。");
        return result;
    }

    // The name is made of the prefix, the target type, a local time stamp and 8 random hex digits,
    // so two snapshots taken within the same stamp still get different names.
    const QString snapshot = QDir(snapshot_dir_).filePath(SNAPSHOT_PREFIX + proposal.target_type + u'_' +
                                                          local_file_stamp() + u'_' + random_hex(8) + QStringLiteral(".json"));
    try {
        // The folder is made with its parents when missing.
        write_file_atomically(snapshot, read_file_bytes(path));
    } catch (const std::exception& error) {
        result.errors << QStringLiteral("無法建立修正前備份：") + error_message(error);
        return result;
    }
    // snapshot_path is set only after the copy has succeeded, so a result that has a path points
    // at a snapshot that was written.
    result.snapshot_path = snapshot;
    // The hook lets a test change the store between the snapshot and the save.
    if (step_hook_) step_hook_(Step::SnapshotWritten, snapshot);

    try {
        // The save and the verification share one try block, so a mismatch found by verify()
        // restores the snapshot just as a failed save does.
        save_record(path, proposal.target_type, proposal.target_id, proposal.proposed_data);
        if (step_hook_) step_hook_(Step::Saved, snapshot);
        verify(path, proposal);
    } catch (const std::exception& failure) {
        const QString cause = error_message(failure);
        // If the restore succeeds, one error is listed. If the restore also fails, both causes are
        // listed, and the store may then still hold the changed record.
        try {
            restore_snapshot(snapshot, path);
            result.errors << QStringLiteral("AI 修正未套用：") + cause + QStringLiteral("（已自動還原）");
        } catch (const std::exception& restore_failure) {
            result.errors << QStringLiteral("AI 修正未套用：") + cause
                          << QStringLiteral("自動還原也失敗：") + error_message(restore_failure);
        }
    }
    return result;
}

void NovelRepairManager::restore_snapshot(const QString& snapshot_path, const QString& store_path) const {
    // The snapshot must lie inside snapshot_dir_, so this method never copies a file from
    // elsewhere over a store.
    if (!path_is_inside(snapshot_path, snapshot_dir_))
        throw RuntimeError(QStringLiteral("修正備份路徑未通過安全驗證。"));
    const PathLockGuard lock(store_path);
    // The bytes are read from the resolved snapshot path and written through a temporary file with
    // the restore prefix beside the store.
    write_file_atomically(store_path, read_file_bytes(resolved_path(snapshot_path)),
                          AtomicWriteOptions{.temp_prefix = RESTORE_TEMP_PREFIX});
}
