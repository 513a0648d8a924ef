// Recovery drafts of ChapterPanel: the boxes that offer them and the restore. Which drafts exist,
// their order and their life on disk are ChapterDeskSession's.
#include "app/chapters/desk/chapter_panel.h"

#include "app/chapters/desk/chapter_desk_session.h"
#include "app/common/text.h"
#include "app/ui/prompter.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

// Previews longer than this, as text::length measures it, are cut.
constexpr int PREVIEW_LIMIT = 1200;
// These indexes follow the order of `choice.buttons` in offer_draft, which is what choose returns
// for the pressed button.
constexpr int RESTORE_BUTTON = 0;
constexpr int DISCARD_BUTTON = 1;
constexpr int LATER_BUTTON = 2;

// E.g. content of 1500 characters keeps its first 1200, drops trailing whitespace and ends with
// "\n……"; content of only whitespace shows the placeholder instead.
QString draft_preview(const ChapterRecoveryDraft& draft) {
    QString preview = text::trimmed(draft.content());
    preview.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text::length(preview) > PREVIEW_LIMIT)
        preview = text::trimmed_right(text::left(preview, PREVIEW_LIMIT)) + QStringLiteral("\n……");
    return preview.isEmpty() ? QStringLiteral("（正文空白）") : preview;
}

}  // namespace

// The action follows availability, while recovery_button_ only takes its enabled state and stays
// hidden; the more button stays usable while a chapter is loaded or a draft waits.
void ChapterPanel::update_recovery_controls() {
    const bool available = recovery_available();
    recovery_action_->setVisible(available);
    recovery_action_->setEnabled(available);
    recovery_button_->setEnabled(available);
    recovery_button_->hide();
    more_button_->setEnabled(chapter_loaded_ || available);
}

void ChapterPanel::write_recovery_draft() {
    const Chapter* chapter = current_chapter();
    if (!chapter) return;
    // The draft holds the editors' current text, not the document's, so it keeps what an unsaved
    // edit would lose.
    if (session_->write_live_draft(current_id_, chapter->title, content_edit_->toPlainText(),
                                   summary_edit_->toPlainText(), notes_edit_->toPlainText()))
        set_status(QStringLiteral("已保留復原草稿，等待自動儲存..."));
    else
        set_status(QStringLiteral("復原草稿建立失敗，等待正式儲存"));
}

void ChapterPanel::report_draft_read_error(const QString& message) {
    prompter().warning(this, QStringLiteral("復原草稿讀取失敗"), message);
}

void ChapterPanel::check_recovery() {
    // After a failed read nothing could be restored without replacing the unreadable novel.json;
    // the drafts stay on disk for the next successful reload.
    if (read_guard_.read_failed()) return;
    session_->check(
        document, [this](const ChapterRecoveryDraft& draft, const QString& file) { offer_draft(draft, file); },
        [this](const QString& message) { report_draft_read_error(message); });
}

void ChapterPanel::offer_recovery_draft() {
    const auto result = session_->offer_next(
        document, [this](const ChapterRecoveryDraft& draft, const QString& file) { offer_draft(draft, file); },
        [this](const QString& message) { report_draft_read_error(message); });
    // Only NoDraft gets a message here; offered drafts and read errors report themselves through
    // the two callbacks.
    if (result == ChapterDeskSession::OfferResult::NoDraft)
        prompter().information(this, QStringLiteral("沒有復原草稿"), QStringLiteral("目前沒有需要恢復的內容。"));
}

void ChapterPanel::offer_draft(const ChapterRecoveryDraft& draft, const QString& file_name) {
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
        restore_draft(draft, file_name);
    } else if (answer == DISCARD_BUTTON) {
        // Discarding asks a second time; declining that question leaves the draft on disk like
        // "稍後處理".
        if (prompter().question(this, QStringLiteral("確認捨棄復原草稿"),
                                QStringLiteral("確定永久捨棄這份未完成內容嗎？"), false))
            session_->remove_draft(file_name);
    }
    // "稍後處理" leaves the draft where it is; the session keeps recovered text from being replaced.
}

void ChapterPanel::restore_draft(const ChapterRecoveryDraft& draft, const QString& file_name) {
    // Nothing is written while the novel is not editable.
    if (!ensure_editable()) return;
    // An edit typed since the last save is saved first rather than dropped by the reload of the editors.
    if (has_pending_edit() && !flush_pending()) return;
    // The whole document is copied rather than one chapter, because a draft of a chapter no longer
    // in the novel is appended with its own id and the rollback must remove it again.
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
    session_->clear_pending_edit();
    if (!save_document()) {
        document = before;
        current_id_ = previous_id;
        return;
    }
    // The draft file is removed only after the save succeeds, so a failed save leaves it to be
    // offered again.
    session_->remove_draft(file_name);
    clear_search_field();
    refresh_list();
    set_status(QStringLiteral("復原草稿已恢復並儲存"));
    emit novel_changed(draft.chapter_id());
    prompter().information(this, QStringLiteral("草稿恢復完成"),
                           QStringLiteral("「") + draft.title() + QStringLiteral("」已恢復並安全寫入目前新書。"));
}
