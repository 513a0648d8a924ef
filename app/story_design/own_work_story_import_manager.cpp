#include "app/story_design/own_work_story_import_manager.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

#include <QHash>

namespace {

const QString IMPORT_BEATS = QStringLiteral("beats");
const QString IMPORT_FORESHADOWS = QStringLiteral("foreshadows");
const QString IMPORT_BLUEPRINT = QStringLiteral("blueprint");
const QString IMPORT_STYLE = QStringLiteral("style");

// Field by field: a proposed value fills an empty field, or any field when overwriting; an empty
// proposed value never clears one. `updated` becomes 1 when a value changed; `skipped` counts the
// differing filled fields kept because overwriting is off.
template <typename Record>
void merge_text_fields(Record& design, const Record& proposed, bool overwrite, int& updated, int& skipped) {
    bool changed = false;
    for (const auto& field : Record::fields()) {
        QString& old_value = design.*field.member;
        const QString& new_value = proposed.*field.member;
        if (new_value.isEmpty()) continue;
        if (overwrite || old_value.isEmpty()) {
            changed = changed || new_value != old_value;
            old_value = new_value;
        } else if (new_value != old_value) {
            ++skipped;
        }
    }
    if (changed) updated = 1;
}

// Records matched by case-folded title (several design records of one title: the last counts). A
// new title is appended as proposed; a known one is kept, or with overwriting replaced in its place
// by the proposed record under the old id and creation time.
template <typename Record, typename Fields>
void merge_titled_records(QList<Record>& design, const QList<Record>& proposed, QString Fields::*id, bool overwrite,
                          int& added, int& updated, int& skipped) {
    QHash<QString, qsizetype> by_title;
    by_title.reserve(design.size() + proposed.size());
    for (qsizetype i = 0; i < design.size(); ++i) by_title.insert(text::case_fold(design[i].title), i);
    for (const Record& record : proposed) {
        const QString key = text::case_fold(record.title);
        const auto found = by_title.constFind(key);
        if (found == by_title.constEnd()) {
            design.append(record);
            by_title.insert(key, design.size() - 1);
            ++added;
        } else if (!overwrite) {
            ++skipped;
        } else {
            Record& old_record = design[*found];
            Record replacement = record;
            replacement.*id = old_record.*id;
            replacement.created_at = old_record.created_at;
            replacement.touch();
            old_record = std::move(replacement);
            ++updated;
        }
    }
}

// Every stored field alike, which is what the file holds: the same as comparing the two
// dictionary forms, without building them.
bool import_same_design(const StoryDesignDocument& a, const StoryDesignDocument& b) {
    return a.blueprint == b.blueprint && a.style == b.style && a.beats == b.beats && a.foreshadows == b.foreshadows;
}

int import_count_sum(const QMap<QString, int>& counts) {
    int sum = 0;
    for (const int value : counts) sum += value;
    return sum;
}

}  // namespace

int StoryAnalysisApplyResult::change_count() const { return import_count_sum(added) + import_count_sum(updated); }

int StoryAnalysisApplyResult::skipped_for(const QStringList& options) const {
    QStringList seen;
    int sum = 0;
    for (const QString& option : options) {
        if (seen.contains(option)) continue;
        seen << option;
        sum += skipped.value(option, 0);
    }
    return sum;
}

QString StoryAnalysisApplyResult::summary() const {
    if (!errors.isEmpty()) {
        QStringList lines{QStringLiteral("失敗：")};
        for (const QString& error : errors) lines << QStringLiteral("- ") + error;
        return lines.join(QLatin1Char('\n'));
    }
    if (change_count() == 0)
        return QStringLiteral("沒有新增或更新資料。既有欄位可能已有內容，或同名大綱與伏筆已存在；如需更新請確認覆蓋。");
    return QStringList{
        QStringLiteral("新增：大綱 %1、伏筆 %2").arg(added.value(IMPORT_BEATS)).arg(added.value(IMPORT_FORESHADOWS)),
        QStringLiteral("更新：藍圖 %1、文筆 %2、大綱 %3、伏筆 %4")
            .arg(updated.value(IMPORT_BLUEPRINT))
            .arg(updated.value(IMPORT_STYLE))
            .arg(updated.value(IMPORT_BEATS))
            .arg(updated.value(IMPORT_FORESHADOWS)),
        QStringLiteral("保留未覆蓋：藍圖欄位 %1、文筆欄位 %2、大綱 %3、伏筆 %4")
            .arg(skipped.value(IMPORT_BLUEPRINT))
            .arg(skipped.value(IMPORT_STYLE))
            .arg(skipped.value(IMPORT_BEATS))
            .arg(skipped.value(IMPORT_FORESHADOWS)),
        QStringLiteral("寫入後已重新讀取並核對故事設計資料。"),
    }.join(QLatin1Char('\n'));
}

OwnWorkStoryImportManager::OwnWorkStoryImportManager(const QString& project_root, const StoryDesignRepository& repository)
    : project_root_(resolved_path(project_root)), repository_(repository) {}

QString OwnWorkStoryImportManager::snapshot_dir() const { return BookPaths(project_root_).story_analysis_history_dir(); }

QString OwnWorkStoryImportManager::write_snapshot(const StoryDesignDocument& design) const {
    const QString path = snapshot_dir() + QLatin1Char('/') + SNAPSHOT_PREFIX + local_file_stamp() + QLatin1Char('_') +
                         random_hex(8) + QStringLiteral(".json");
    write_json_file(path, design.to_dict());
    return path;
}

StoryAnalysisApplyResult OwnWorkStoryImportManager::apply(const OwnWorkStoryProposal& proposal, const QStringList& options,
                                                          bool overwrite_existing) const {
    StoryAnalysisApplyResult result;
    QStringList chosen;
    for (const QString& option : options)
        if (VALID_OPTIONS.contains(option) && !chosen.contains(option)) chosen << option;
    if (chosen.isEmpty()) {
        result.errors << QStringLiteral("請至少選擇一種要加入故事引擎的資料。");
        return result;
    }

    // From the read to the last write (the write-back included) no other writer of this process
    // may come in between: the write-back must not undo a change that was not ours.
    const PathLockGuard lock(repository_.storage_path);
    StoryDesignDocument loaded;
    try {
        loaded = repository_.load();
        result.snapshot_path = write_snapshot(loaded);
    } catch (const std::exception& error) {
        result.errors << QStringLiteral("無法準備故事分析收入：") + error_message(error);
        return result;
    }

    try {
        // A copy of the records (their texts are shared until written): the loaded design stays as
        // it was for the write-back.
        StoryDesignDocument working = loaded;
        if (chosen.contains(IMPORT_BLUEPRINT))
            merge_text_fields(working.blueprint, proposal.blueprint, overwrite_existing, result.updated[IMPORT_BLUEPRINT],
                              result.skipped[IMPORT_BLUEPRINT]);
        if (chosen.contains(IMPORT_STYLE))
            merge_text_fields(working.style, proposal.style, overwrite_existing, result.updated[IMPORT_STYLE], result.skipped[IMPORT_STYLE]);
        if (chosen.contains(IMPORT_BEATS))
            merge_titled_records(working.beats, proposal.beats, &PlotBeatFields::beat_id, overwrite_existing,
                                 result.added[IMPORT_BEATS], result.updated[IMPORT_BEATS], result.skipped[IMPORT_BEATS]);
        if (chosen.contains(IMPORT_FORESHADOWS))
            merge_titled_records(working.foreshadows, proposal.foreshadows, &ForeshadowItemFields::item_id,
                                 overwrite_existing, result.added[IMPORT_FORESHADOWS], result.updated[IMPORT_FORESHADOWS],
                                 result.skipped[IMPORT_FORESHADOWS]);
        repository_.save(working);
        if (!import_same_design(repository_.load(), working))
            throw RuntimeError(QStringLiteral("故事設計寫入後內容核對不一致。"));
    } catch (const std::exception& error) {
        const QString message = QStringLiteral("故事分析資料未收入：") + error_message(error);
        try {
            repository_.save(loaded);
            result.errors << message + QStringLiteral("（已自動還原）");
        } catch (const std::exception& restore_error) {
            // The store may now hold either design: name the file that holds the previous one.
            result.errors << message
                          << QStringLiteral("原資料自動還原也失敗：") + error_message(restore_error) +
                                 QStringLiteral("；原故事設計保存在：") + result.snapshot_path;
        }
    }
    return result;
}
