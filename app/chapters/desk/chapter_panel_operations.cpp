// The chapter list operations, the text import and the requests of ChapterPanel.
#include "app/chapters/desk/chapter_panel.h"

#include "app/chapters/desk/chapter_completion_dialog.h"
#include "app/chapters/desk/chapter_desk_session.h"
#include "app/chapters/desk/writing_reference_panel.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/import_export/import_manager.h"
#include "app/import_export/novel_import_service.h"
#include "app/ui/prompter.h"

#include <QAction>
#include <QHash>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QSplitter>

#include <memory>

namespace {

// The number follows the count of chapters, not their titles: a novel of four chapters proposes 第
// 5 章 whatever those four are called, and the author can still edit the proposal.
QString next_chapter_title(const NovelDocument& document) {
    return QStringLiteral("第 %1 章").arg(document.chapters.size() + 1);
}

// Two titles match when they differ only in surrounding whitespace or letter case, so " Prologue"
// and "prologue" give the same key; a title of only spaces gives an empty key.
QString title_key(const QString& title) { return text::case_fold(text::trimmed(title)); }

// Titles of stored chapters that a parsed chapter shares (trimmed, case-folded), each listed once;
// of several stored chapters with the same key the last one is named.
QStringList same_title_chapters(const NovelDocument& stored, const NovelDocument& parsed) {
    QHash<QString, QString> stored_titles;
    for (const Chapter& chapter : stored.chapters) stored_titles.insert(title_key(chapter.title), chapter.title);
    QStringList titles;
    QSet<QString> listed;
    // Order follows the parsed chapters, and `listed` keeps a title that the parsed text repeats
    // from being named twice in the count the overwrite question shows.
    for (const Chapter& chapter : parsed.chapters) {
        const QString key = title_key(chapter.title);
        const auto it = stored_titles.constFind(key);
        if (it == stored_titles.constEnd() || listed.contains(key)) continue;
        listed.insert(key);
        titles.append(it.value());
    }
    return titles;
}

// `label` is what the picker shows, `action` is passed unchanged in direct_ai_write_requested, and
// `requirement` prefills the box for extra instructions.
struct WritingWay {
    QString label;
    QString action;
    QString requirement;
};

// Built once on first use. request_direct_ai_write maps the picked label back to an entry by its
// position, so labels and entries come from this one list.
const QList<WritingWay>& writing_ways() {
    static const QList<WritingWay> ways = {
        {QStringLiteral("續寫目前章節"), QStringLiteral("continue"),
         QStringLiteral("承接目前情節繼續書寫，保持人物、設定、時間線與文筆一致。")},
        {QStringLiteral("重寫目前章節"), QStringLiteral("rewrite"),
         QStringLiteral("保留本章重要事件，改善節奏、描寫與人物表現。")},
        {QStringLiteral("承接並建立下一章"), QStringLiteral("new"),
         QStringLiteral("承接目前章節與既有大綱，推進下一個事件並保留伏筆。")},
    };
    return ways;
}

}  // namespace

// The chapter is added to the in-memory document first and saved; a failed save takes it out
// again, so the document never keeps a chapter that is not on disk.
void ChapterPanel::add_chapter() {
    if (!ensure_editable()) return;
    const auto answer = prompter().get_text(this, QStringLiteral("新增章節"), QStringLiteral("章節名稱："),
                                            next_chapter_title(document));
    if (!answer) return;
    const QString title = text::trimmed(*answer);
    if (title.isEmpty()) return;
    const QString previous_id = current_id_;
    const Chapter chapter(title);
    settle_pending_edit();  // a failed flush does not stop the add
    document.chapters.append(chapter);
    current_id_ = chapter.chapter_id;
    // removeLast undoes the append exactly because nothing else was added between them;
    // current_id_ goes back so the editors keep pointing at the chapter shown before.
    if (!save_document()) {
        document.chapters.removeLast();
        current_id_ = previous_id;
        return;
    }
    clear_search_field();
    refresh_list();
}

// The id is captured before the modal prompt and the index is looked up only after it, so a
// chapter that is no longer in the document (index -1) ends the rename untouched.
void ChapterPanel::rename_chapter() {
    if (!ensure_editable() || !ensure_current_chapter()) return;
    const QString chapter_id = current_id_;
    const auto answer = prompter().get_text(this, QStringLiteral("重新命名章節"), QStringLiteral("章節名稱："),
                                            current_chapter()->title);
    if (!answer) return;
    const QString title = text::trimmed(*answer);
    const int index = index_of(chapter_id);
    if (title.isEmpty() || index < 0) return;
    Chapter& chapter = document.chapters[index];
    // A full copy, taken before touch() changes the timestamp, so the rollback restores the title
    // and the timestamp together.
    const Chapter before = chapter;
    chapter.title = title;
    chapter.touch();
    if (!save_document()) {
        document.chapters[index] = before;
        return;
    }
    refresh_list();  // loads the chapter again, so the title label shows the new title
}

// Unlike add and move, this requires a successful flush_pending, so the copy takes the chapter's
// saved content rather than a version that failed to save.
void ChapterPanel::duplicate_chapter() {
    if (!ensure_editable() || !ensure_current_chapter() || !flush_pending()) return;
    const int index = index_of(current_id_);
    const Chapter& source = document.chapters[index];
    const Chapter copy(source.title + QStringLiteral("（副本）"), source.content, source.summary, source.notes);
    const QString source_id = current_id_;
    // The copy goes right after its source, e.g. duplicating B in [A, B, C] gives [A, B, B（副本）,
    // C], and removeAt(index + 1) takes exactly that entry out on failure.
    document.chapters.insert(index + 1, copy);
    current_id_ = copy.chapter_id;
    if (!save_document()) {
        document.chapters.removeAt(index + 1);
        current_id_ = source_id;
        return;
    }
    clear_search_field();
    refresh_list();
}

void ChapterPanel::delete_chapter() {
    if (!ensure_editable() || !ensure_current_chapter()) return;
    const QString title = current_chapter()->title;
    const QString question = QStringLiteral("確定要刪除「") + title + QStringLiteral("」嗎？\n\n正文也會一起刪除。");
    if (!prompter().question(this, QStringLiteral("確認刪除"), question, false)) return;
    const int index = index_of(current_id_);
    if (index < 0) return;
    // Both are dropped before the document changes; if the save then fails, the chapter goes back
    // to its old index and load_chapter shows its stored text again.
    session_->drop_pending_edit();  // the author deletes the chapter, its unsaved edit included
    session_->remove_live_draft();
    const Chapter removed = document.chapters.takeAt(index);
    current_id_.clear();
    if (!save_document()) {
        document.chapters.insert(index, removed);
        current_id_ = removed.chapter_id;
        load_chapter(removed);
        return;
    }
    refresh_list();
}

// Reached with -1 or +1 from the context menu. The pending edit is settled before the bounds
// check, so an impossible move (up from the first chapter, target -1) still flushes and then
// changes nothing.
void ChapterPanel::move_chapter(int offset) {
    if (!ensure_editable() || !ensure_current_chapter()) return;
    settle_pending_edit();  // a failed flush does not stop the move
    const int index = index_of(current_id_);
    const int target = index + offset;
    if (index < 0 || target < 0 || target >= document.chapters.size()) return;
    // E.g. [A, B, C] with B moved by +1: index 1, target 2, giving [A, C, B]; move(target, index)
    // swaps them back if the save fails.
    document.chapters.move(index, target);
    if (!save_document()) {
        document.chapters.move(target, index);
        return;
    }
    refresh_list();
}

QMenu* ChapterPanel::build_list_context_menu(const QPoint& pos) {
    QListWidgetItem* item = chapter_list_->itemAt(pos);
    // A right click on another entry selects it first (a selection change, with its flush).
    if (item && item != chapter_list_->currentItem()) chapter_list_->setCurrentItem(item);
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("新增章節")), &QAction::triggered, this, &ChapterPanel::add_chapter);
    connect(menu->addAction(QStringLiteral("匯入文字章節")), &QAction::triggered, this,
            &ChapterPanel::import_text_chapters);
    // The chapter entries appear only when the click hit an entry and a chapter is current after
    // the selection above; a click on empty space offers only add and import.
    if (item && current_chapter()) {
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("重新命名章節")), &QAction::triggered, this, &ChapterPanel::rename_chapter);
        connect(menu->addAction(QStringLiteral("複製章節")), &QAction::triggered, this, &ChapterPanel::duplicate_chapter);
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("章節上移")), &QAction::triggered, this, [this] { move_chapter(-1); });
        connect(menu->addAction(QStringLiteral("章節下移")), &QAction::triggered, this, [this] { move_chapter(1); });
        connect(menu->addAction(QStringLiteral("刪除章節")), &QAction::triggered, this, &ChapterPanel::delete_chapter);
    }
    return menu;
}

void ChapterPanel::show_list_context_menu(const QPoint& pos) {
    // The menu is parented to the panel, but the unique_ptr deletes it once exec returns, so each
    // right click leaves no menu behind.
    const std::unique_ptr<QMenu> menu(build_list_context_menu(pos));
    menu->exec(chapter_list_->viewport()->mapToGlobal(pos));
}

void ChapterPanel::import_text_chapters() {
    // The edit is flushed first so the stored novel, which both the duplicate check and the import
    // read, holds the current text.
    if (!ensure_editable() || !flush_pending()) return;
    const QString path = prompter().get_open_file_name(this, QStringLiteral("選擇要匯入的文字文件"), project_root,
                                                       QStringLiteral("文字文件 (*.txt)"));
    if (path.isEmpty()) return;
    std::optional<ImportProposal> proposal;
    QStringList duplicates;
    try {
        proposal = import_service_->parse(path);
        // Duplicates are checked against repository.load(), the novel on disk, not the in-memory
        // `document`; a parse or load error of any std::exception type ends in the same error box.
        duplicates = same_title_chapters(repository.load(), proposal->document);
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("文字章節讀取失敗"), error_message(error));
        return;
    }
    const std::optional<QString> mode = run_import_dialog(*proposal, duplicates);
    if (!mode) return;
    // Only the overwrite mode asks again, naming how many stored chapters the parsed text shares a
    // title with.
    if (*mode == ImportManager::OVERWRITE_TITLES) {
        const QString question = QStringLiteral("確定要覆蓋 %1 個同名章節？\n\n").arg(duplicates.size()) +
                                 QStringLiteral("系統會先建立版本備份，其他不同名稱的章節會新增。");
        if (!prompter().question(this, QStringLiteral("確認覆蓋同名章節"), question, false)) return;
    }
    const ApplyResult result = import_manager_->apply(*proposal, *mode);
    if (!result.passed()) {
        prompter().critical(this, QStringLiteral("文字章節匯入失敗"), result.summary());
        return;
    }
    // After apply the novel on disk has changed, so the panel reloads it before selecting the
    // chapter that the result names.
    reload();
    select_chapter(result.chapter_id);
    set_status(QStringLiteral("文字章節已安全匯入"));
    emit novel_changed(result.chapter_id);
    prompter().information(this, QStringLiteral("文字章節匯入完成"),
                           result.summary() + QStringLiteral("\n\n版本備份：\n") + result.snapshot_path);
}

void ChapterPanel::request_direct_ai_write() {
    // The chapter id is captured now; the dialogs that follow are modal, and the signal carries
    // this id rather than whatever is current afterwards.
    if (!ensure_current_chapter() || !flush_pending()) return;
    const QString chapter_id = current_id_;
    QStringList labels;
    for (const WritingWay& way : writing_ways()) labels.append(way.label);
    const auto chosen = prompter().get_item(this, QStringLiteral("AI 直接寫作"), QStringLiteral("選擇寫作方式："),
                                            labels, 0, false);
    if (!chosen) return;
    const qsizetype index = labels.indexOf(*chosen);
    if (index < 0) return;
    const WritingWay& way = writing_ways()[index];
    QString new_title;
    // Only the "new" way asks for a title; an empty or cancelled title ends the request, and for
    // the other ways `new_title` stays empty.
    if (way.action == QStringLiteral("new")) {
        const auto title = prompter().get_text(this, QStringLiteral("下一章名稱"), QStringLiteral("輸入新章節名稱："),
                                               next_chapter_title(document));
        if (!title) return;
        new_title = text::trimmed(*title);
        if (new_title.isEmpty()) return;
    }
    // The box starts with the way's default requirement; an empty answer after trimming is still
    // sent, while a cancelled box sends nothing.
    const auto requirement = prompter().get_multiline_text(
        this, QStringLiteral("本次 AI 寫作要求（選填）"),
        QStringLiteral("可直接按確定讓 AI 自動判斷，也可輸入額外要求："), way.requirement);
    if (!requirement) return;
    emit direct_ai_write_requested(way.action, chapter_id, new_title, text::trimmed(*requirement));
}

void ChapterPanel::request_current_analysis() { request_with_content(true); }

void ChapterPanel::request_linked_update() { request_with_content(false); }

void ChapterPanel::request_with_content(bool analysis) {
    if (!ensure_current_chapter() || !flush_pending()) return;
    const Chapter* chapter = current_chapter();
    if (!chapter) return;
    // The check uses the chapter's content after the flush, so text only typed in the editor
    // counts once it is saved; content of only whitespace counts as empty.
    if (text::trimmed(chapter->content).isEmpty()) {
        prompter().information(this, QStringLiteral("章節沒有正文"),
                               analysis ? QStringLiteral("請先輸入並儲存章節正文，再進行 AI 分析。")
                                        : QStringLiteral("請先輸入並儲存章節正文，再分析人物、物品、地點與伏筆連動。"));
        return;
    }
    if (analysis)
        emit analysis_requested(chapter->chapter_id);
    else
        emit linked_update_requested(chapter->chapter_id);
}

// No current chapter is required; `current_id_` may be empty here, and the preview gets the whole
// in-memory document.
void ChapterPanel::open_preview() {
    if (!flush_pending()) return;
    run_preview_dialog(document, current_id_);
}

void ChapterPanel::open_completion_check() {
    if (!ensure_current_chapter() || !flush_pending()) return;
    // The dialog lives on the stack, so the connection to select_chapter ends with it.
    ChapterCompletionDialog dialog(project_root, current_id_, this);
    connect(&dialog, &ChapterCompletionDialog::open_next_requested, this, &ChapterPanel::select_chapter);
    run_completion_dialog(dialog);
}

void ChapterPanel::set_writing_reference_open(bool open) {
    // Setting the toggle with its signals blocked keeps this state change from emitting the
    // toggle's own signal.
    const auto show_toggle = [this](bool checked) {
        const QSignalBlocker blocker(reference_toggle_);
        reference_toggle_->setChecked(checked);
    };
    if (open) {
        // Without a chapter, or while its text cannot be saved, there is nothing sound to look up.
        if (!current_chapter() || !flush_pending()) {
            show_toggle(false);
            return;
        }
        show_toggle(true);
        reference_panel_->set_chapter(current_id_);
        reference_panel_->show();
        // The three splitter sizes are list, editor and reference pane in that order; closing
        // gives the reference pane 0.
        splitter_->setSizes({250, 760, 430});
        reference_toggle_->setText(QStringLiteral("關閉寫作資料"));
    } else {
        show_toggle(false);
        reference_panel_->hide();
        splitter_->setSizes({280, 1050, 0});
        reference_toggle_->setText(QStringLiteral("調閱寫作資料"));
    }
}
