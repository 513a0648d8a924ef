// Recovery drafts of ChapterPanel.
//
// The live draft (recovery/chapter_draft.json) follows the typing: it is written 300 ms after the
// last edit and removed by every successful save and by a delete. A live draft that the check after
// a reload finds is text recovered from an abnormal end; when the author answers "稍後處理" it is
// copied to the kept draft (recovery/kept_chapter_draft.json) and only then removed from the live
// file, so that the next keystroke's draft cannot replace it. The kept draft goes only when it is
// restored or discarded, or when the check finds the stored chapter already equal to it. The action
// "復原未完成草稿" offers the kept draft first while one exists, else the live one; a draft is
// available while either file exists. An older kept draft is never replaced: a second recovered
// draft left for later while one is kept stays the live draft.
#include "app/chapters/desk/chapter_panel.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/data_safety/chapter_recovery_service.h"
#include "app/ui/prompter.h"

#include <QAction>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

constexpr int PREVIEW_LIMIT = 1200;
constexpr int RESTORE_BUTTON = 0;
constexpr int DISCARD_BUTTON = 1;
constexpr int LATER_BUTTON = 2;

QString draft_preview(const ChapterRecoveryDraft& draft) {
    QString preview = text::trimmed(draft.content());
    preview.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text::length(preview) > PREVIEW_LIMIT)
        preview = text::trimmed_right(text::left(preview, PREVIEW_LIMIT)) + QStringLiteral("\n……");
    return preview.isEmpty() ? QStringLiteral("（正文空白）") : preview;
}

}  // namespace

ChapterRecoveryService& ChapterPanel::service_of(DraftSlot slot) const {
    return slot == DraftSlot::Live ? *recovery_service_ : *kept_recovery_service_;
}

void ChapterPanel::update_recovery_controls() {
    const bool available = recovery_available();
    recovery_action_->setVisible(available);
    recovery_action_->setEnabled(available);
    recovery_button_->setEnabled(available);
    recovery_button_->hide();
    more_button_->setEnabled(chapter_loaded_ || available);
}

void ChapterPanel::write_recovery_draft() {
    if (current_id_.isEmpty() || !dirty_) return;
    const Chapter* chapter = current_chapter();
    if (!chapter) return;
    try {
        recovery_service_->write(current_id_, chapter->title, content_edit_->toPlainText(),
                                 summary_edit_->toPlainText(), notes_edit_->toPlainText());
        live_draft_known_ = true;
        live_draft_from_check_ = false;
        set_status(QStringLiteral("已保留復原草稿，等待自動儲存..."));
    } catch (const RuntimeError&) {
        set_status(QStringLiteral("復原草稿建立失敗，等待正式儲存"));
    }
    update_recovery_controls();
}

bool ChapterPanel::remove_draft(DraftSlot slot) {
    bool& known = slot == DraftSlot::Live ? live_draft_known_ : kept_draft_known_;
    bool removed = true;
    try {
        service_of(slot).clear();
        known = false;
        if (slot == DraftSlot::Live) live_draft_from_check_ = false;
    } catch (const RuntimeError&) {
        known = true;  // the action stays, so that the author can try again
        removed = false;
    }
    update_recovery_controls();
    return removed;
}

void ChapterPanel::check_recovery() {
    // After a failed read nothing could be restored without replacing the unreadable novel.json;
    // the drafts stay on disk for the next successful reload.
    if (read_failed_) return;
    const QString read_failed_title = QStringLiteral("復原草稿讀取失敗");
    std::optional<ChapterRecoveryDraft> kept;
    try {
        kept = kept_recovery_service_->pending_for(document);
    } catch (const RuntimeError& error) {
        prompter().warning(this, read_failed_title, error.message());
    }
    kept_draft_known_ = kept.has_value();
    std::optional<ChapterRecoveryDraft> live;
    try {
        live = recovery_service_->pending_for(document);
    } catch (const RuntimeError& error) {
        prompter().warning(this, read_failed_title, error.message());
    }
    live_draft_known_ = live.has_value();
    live_draft_from_check_ = live.has_value();
    update_recovery_controls();

    if (kept) offer_draft(*kept, DraftSlot::Kept, true);
    if (live && kept) {
        // The first answer may have changed the book; look at the live draft again.
        try {
            live = recovery_service_->pending_for(document);
        } catch (const RuntimeError& error) {
            prompter().warning(this, read_failed_title, error.message());
            live.reset();
        }
        live_draft_known_ = live.has_value();
        live_draft_from_check_ = live_draft_from_check_ && live.has_value();
        update_recovery_controls();
    }
    if (live) offer_draft(*live, DraftSlot::Live, true);
}

void ChapterPanel::offer_recovery_draft() {
    const QString read_failed_title = QStringLiteral("復原草稿讀取失敗");
    bool kept_unreadable = false;
    std::optional<ChapterRecoveryDraft> kept;
    try {
        kept = kept_recovery_service_->pending_for(document);
        kept_draft_known_ = kept.has_value();
    } catch (const RuntimeError& error) {
        // A broken kept file must not hide the live draft.
        prompter().warning(this, read_failed_title, error.message());
        kept_unreadable = true;
    }
    if (kept) {
        update_recovery_controls();
        offer_draft(*kept, DraftSlot::Kept, false);
        return;
    }
    std::optional<ChapterRecoveryDraft> live;
    try {
        live = recovery_service_->pending_for(document);
    } catch (const RuntimeError& error) {
        prompter().warning(this, read_failed_title, error.message());
        return;
    }
    if (!live) {
        live_draft_known_ = false;
        live_draft_from_check_ = false;
        update_recovery_controls();
        if (!kept_unreadable)
            prompter().information(this, QStringLiteral("沒有復原草稿"), QStringLiteral("目前沒有需要恢復的內容。"));
        return;
    }
    live_draft_known_ = true;
    update_recovery_controls();
    offer_draft(*live, DraftSlot::Live, live_draft_from_check_);
}

void ChapterPanel::offer_draft(const ChapterRecoveryDraft& draft, DraftSlot slot, bool from_check) {
    Prompter::Choice choice;
    choice.icon = QMessageBox::Warning;
    choice.title = QStringLiteral("發現未完成的章節草稿");
    choice.text = QStringLiteral("「") + draft.title() + QStringLiteral("」有一份異常中斷前保留的內容。");
    choice.informative_text = QStringLiteral("選擇「恢復內容」會先放回章節並立即儲存；也可以保留草稿稍後處理。");
    choice.detailed_text = QStringLiteral("保留時間：") + draft.saved_at() + QStringLiteral("\n\n") + draft_preview(draft);
    choice.buttons = {{QStringLiteral("恢復內容"), QMessageBox::AcceptRole},
                      {QStringLiteral("捨棄草稿"), QMessageBox::DestructiveRole},
                      {QStringLiteral("稍後處理"), QMessageBox::RejectRole}};
    choice.default_index = RESTORE_BUTTON;
    choice.escape_index = LATER_BUTTON;
    const int answer = prompter().choose(this, choice);
    if (answer == RESTORE_BUTTON) {
        restore_draft(draft, slot);
    } else if (answer == DISCARD_BUTTON) {
        if (prompter().question(this, QStringLiteral("確認捨棄復原草稿"),
                                QStringLiteral("確定永久捨棄這份未完成內容嗎？"), false))
            remove_draft(slot);
    } else if (slot == DraftSlot::Live && from_check) {
        keep_for_later(draft);
    }
}

void ChapterPanel::keep_for_later(const ChapterRecoveryDraft& draft) {
    if (QFileInfo::exists(kept_recovery_service_->draft_path())) return;
    try {
        kept_recovery_service_->write(draft.chapter_id(), draft.title(), draft.content(), draft.summary(),
                                      draft.notes());
    } catch (const RuntimeError&) {
        return;  // it stays the live draft
    }
    kept_draft_known_ = true;
    // Only while the live file still holds the recovered text (no newer draft was written since).
    if (live_draft_from_check_) remove_draft(DraftSlot::Live);
    update_recovery_controls();
}

void ChapterPanel::restore_draft(const ChapterRecoveryDraft& draft, DraftSlot slot) {
    if (!ensure_editable()) return;
    // An edit typed since the last save is saved first rather than dropped by the reload of the editors.
    if (dirty_ && !flush_pending()) return;
    const NovelDocument before = document;
    const QString previous_id = current_id_;
    int index = index_of(draft.chapter_id());
    if (index < 0) {
        document.chapters.append(Chapter(draft.title(), QString(), QString(), QString(), draft.chapter_id()));
        index = document.chapters.size() - 1;
    }
    Chapter& chapter = document.chapters[index];
    chapter.title = draft.title();
    chapter.content = draft.content();
    chapter.summary = draft.summary();
    chapter.notes = draft.notes();
    chapter.touch();
    current_id_ = draft.chapter_id();
    dirty_ = false;
    if (!save_document()) {
        document = before;
        current_id_ = previous_id;
        return;
    }
    remove_draft(slot);
    clear_search_field();
    refresh_list();
    set_status(QStringLiteral("復原草稿已恢復並儲存"));
    emit novel_changed(draft.chapter_id());
    prompter().information(this, QStringLiteral("草稿恢復完成"),
                           QStringLiteral("「") + draft.title() + QStringLiteral("」已恢復並安全寫入目前新書。"));
}
