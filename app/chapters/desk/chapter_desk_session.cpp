/*
 * Carries out the desk session's pending-edit timers, its watch over novel.json and the
 * recovery-draft rules. Each edit restarts two single-shot timers, and a successful save clears
 * the mark and removes the live draft. Before a write, keep_outside_version snapshots a novel.json
 * that changed since the desk last knew it, and novel_written hands that snapshot path back once.
 * Drafts are listed from the recovery folder in offer order. Each read updates the known_ set,
 * which emits drafts_changed only when a file's presence flips. check and offer_next re-read each
 * draft just before offering it, and offer_one moves a recovered live draft into a new kept slot.
 */
#include "app/chapters/desk/chapter_desk_session.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_version_manager.h"
#include "app/common/errors.h"
#include "app/data_safety/chapter_recovery_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

const QString ChapterDeskSession::LIVE_DRAFT_FILE_NAME = ChapterRecoveryService::DEFAULT_FILE_NAME;
const QString ChapterDeskSession::KEPT_DRAFT_FILE_NAME = BookPaths::KEPT_RECOVERY_DRAFT_FILE;
const QString ChapterDeskSession::OUTSIDE_CHANGE_SNAPSHOT_PREFIX = QStringLiteral("before_overwrite_outside_change");

namespace {

// The largest int sorts the live draft after every kept draft, and offer_next's "greater than
// last" test then finds no file after it, so the round starts again from the first kept draft.
constexpr int LIVE_ORDER = std::numeric_limits<int>::max();

// The place of a draft file in the offer order: kept drafts by their number (the first one is 1),
// the live draft last; 0 for any other name.
int offer_order(const QString& file_name) {
    if (file_name == ChapterDeskSession::LIVE_DRAFT_FILE_NAME) return LIVE_ORDER;
    return BookPaths::kept_recovery_draft_number(file_name);
}

QString kept_file_name(int number) { return BookPaths::kept_recovery_draft_file(number); }

}  // namespace

ChapterDeskSession::ChapterDeskSession(const QString& book_root, QObject* parent)
    : QObject(parent), book_root_(book_root) {
    autosave_timer_ = new QTimer(this);
    autosave_timer_->setSingleShot(true);
    autosave_timer_->setInterval(AUTOSAVE_DELAY_MS);
    recovery_timer_ = new QTimer(this);
    recovery_timer_->setSingleShot(true);
    recovery_timer_->setInterval(RECOVERY_DELAY_MS);
    connect(autosave_timer_, &QTimer::timeout, this, &ChapterDeskSession::autosave_due);
    // The draft is asked for only while the edit is still pending. A save or clear_pending_edit
    // between the edit and the timeout suppresses draft_due, while autosave_due has no such check.
    connect(recovery_timer_, &QTimer::timeout, this, [this] {
        if (pending_) emit draft_due();
    });
}

ChapterDeskSession::~ChapterDeskSession() = default;

// ---------------------------------------------------------------------------------------------
// The pending edit

void ChapterDeskSession::note_edit() {
    pending_ = true;
    // start() restarts a running timer. For example, edits at 0 ms and 500 ms give draft_due at
    // 800 ms and autosave_due at 1400 ms.
    autosave_timer_->start();
    recovery_timer_->start();
}

void ChapterDeskSession::clear_pending_edit() { pending_ = false; }

void ChapterDeskSession::drop_pending_edit() {
    stop_timers();
    pending_ = false;
}

void ChapterDeskSession::stop_timers() {
    autosave_timer_->stop();
    recovery_timer_->stop();
}

bool ChapterDeskSession::edit_saved() {
    pending_ = false;
    recovery_timer_->stop();
    return remove_live_draft();
}

// ---------------------------------------------------------------------------------------------
// Other programs' changes of novel.json

void ChapterDeskSession::set_known_novel(FileVersion version) {
    known_novel_ = std::move(version);
    // A fresh read drops any snapshot left by a write that never succeeded, so novel_written will
    // not report it.
    outside_snapshot_.clear();
}

void ChapterDeskSession::keep_outside_change(const QString& novel_path) {
    if (std::optional<OutsideChangeKept> kept = keep_outside_version(book_root_, known_novel_, novel_path))
        outside_change_kept(std::move(*kept));
}

std::optional<OutsideChangeKept> ChapterDeskSession::keep_outside_version(const QString& book_root,
                                                                          const FileVersion& known,
                                                                          const QString& novel_path) {
    try {
        std::optional<FileVersion> changed = changed_file_version(known, novel_path);
        // A file removed, or something other than a file in its place, leaves nothing to keep.
        if (!changed || !changed->stamp.regular) return std::nullopt;
        QString snapshot = NovelVersionManager(book_root, novel_path).create_snapshot(OUTSIDE_CHANGE_SNAPSHOT_PREFIX);
        return OutsideChangeKept{std::move(*changed), std::move(snapshot)};
    } catch (const std::exception& error) {
        // Any failure in the comparison or the snapshot becomes a RuntimeError, and the caller
        // must then not write.
        throw RuntimeError(QStringLiteral("其他程式修改過 novel.json，但無法保留該版本，為避免覆蓋已停止儲存：") +
                           error_message(error));
    }
}

void ChapterDeskSession::outside_change_kept(OutsideChangeKept kept) {
    // The outside version becomes the known one, so a retried write finds no change and does not
    // snapshot the same bytes again.
    known_novel_ = std::move(kept.version);
    outside_snapshot_ = std::move(kept.snapshot);
}

QString ChapterDeskSession::novel_written(FileVersion written) {
    known_novel_ = std::move(written);
    // The snapshot path is handed out once and cleared, so a later write returns an empty string
    // unless a new snapshot was taken.
    return std::exchange(outside_snapshot_, QString());
}

// ---------------------------------------------------------------------------------------------
// Drafts

QString ChapterDeskSession::draft_path(const QString& file_name) const {
    return ChapterRecoveryService(book_root_, file_name).draft_path();
}

QStringList ChapterDeskSession::draft_files() const {
    // Kept drafts are searched for in the same folder as the live draft.
    const QDir folder = QFileInfo(draft_path(LIVE_DRAFT_FILE_NAME)).absoluteDir();
    QStringList files;
    for (const QString& name : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        // Other .json files in the folder have order 0 and are left out.
        if (offer_order(name) > 0) files.append(name);
    }
    std::sort(files.begin(), files.end(),
              [](const QString& a, const QString& b) { return offer_order(a) < offer_order(b); });
    return files;
}

void ChapterDeskSession::set_known(const QString& file_name, bool known) {
    const bool was = known_.contains(file_name);
    if (known)
        known_.insert(file_name);
    else
        known_.remove(file_name);
    if (file_name == LIVE_DRAFT_FILE_NAME && !known) live_recovered_ = false;
    // drafts_changed fires only when the file's known state actually flips, so repeated reads of
    // an unchanged folder emit nothing.
    if (was != known) emit drafts_changed();
}

bool ChapterDeskSession::write_live_draft(const QString& chapter_id, const QString& title, const QString& content,
                                          const QString& summary, const QString& notes) {
    try {
        ChapterRecoveryService(book_root_, LIVE_DRAFT_FILE_NAME).write(chapter_id, title, content, summary, notes);
    } catch (const RuntimeError&) {
        // A failed write leaves live_recovered_ and the known set as they were.
        return false;
    }
    // The recovered text, had it still been live, was moved to a kept slot when the author answered.
    live_recovered_ = false;
    set_known(LIVE_DRAFT_FILE_NAME, true);
    return true;
}

bool ChapterDeskSession::remove_draft(const QString& file_name) {
    try {
        ChapterRecoveryService(book_root_, file_name).clear();
    } catch (const RuntimeError&) {
        // A draft that could not be removed stays known, so draft_available() stays true and the
        // author can try again.
        set_known(file_name, true);
        return false;
    }
    set_known(file_name, false);
    return true;
}

std::optional<ChapterRecoveryDraft> ChapterDeskSession::pending_in(const QString& file_name,
                                                                   const NovelDocument& document) {
    std::optional<ChapterRecoveryDraft> draft = ChapterRecoveryService(book_root_, file_name).pending_for(document);
    // A file with nothing pending for the document becomes unknown, and one with a pending draft
    // becomes known.
    set_known(file_name, draft.has_value());
    return draft;
}

void ChapterDeskSession::check(const NovelDocument& document, const OfferDraft& offer, const ReportReadError& report) {
    last_offered_.clear();
    live_recovered_ = false;
    // First every file is read, so that the page shows what is available while it asks.
    QStringList found;
    for (const QString& file_name : draft_files()) {
        try {
            if (pending_in(file_name, document)) found.append(file_name);
        } catch (const RuntimeError& error) {
            set_known(file_name, false);
            report(error.message());
        }
    }
    // Iterates over a copy because set_known removes names from known_. Names that the loop above
    // found nothing pending in are dropped here.
    for (const QString& name : QStringList(known_.cbegin(), known_.cend()))
        if (!found.contains(name)) set_known(name, false);
    // This is set before any offer, so offer_one can tell the live draft is recovered text.
    if (found.contains(LIVE_DRAFT_FILE_NAME)) live_recovered_ = true;

    // Each answer may change the book, so every draft is looked at again just before it is offered.
    for (const QString& file_name : std::as_const(found)) {
        std::optional<ChapterRecoveryDraft> draft;
        try {
            draft = pending_in(file_name, document);
        } catch (const RuntimeError& error) {
            set_known(file_name, false);
            report(error.message());
            continue;
        }
        if (draft) offer_one(*draft, file_name, offer);
    }
}

ChapterDeskSession::OfferResult ChapterDeskSession::offer_next(const NovelDocument& document, const OfferDraft& offer,
                                                               const ReportReadError& report) {
    // The files after the one offered last come first, then the round starts again.
    const int last = last_offered_.isEmpty() ? 0 : offer_order(last_offered_);
    QStringList files;
    QStringList round_again;
    for (const QString& name : draft_files()) (offer_order(name) > last ? files : round_again).append(name);
    files += round_again;
    bool read_failed = false;
    for (const QString& file_name : std::as_const(files)) {
        std::optional<ChapterRecoveryDraft> draft;
        try {
            draft = pending_in(file_name, document);
        } catch (const RuntimeError& error) {
            // A broken file must not hide the drafts after it.
            report(error.message());
            read_failed = true;
            continue;
        }
        if (!draft) continue;
        // This is set before the offer, so a rename in offer_one can move it to the kept name.
        last_offered_ = file_name;
        offer_one(*draft, file_name, offer);
        return OfferResult::Offered;
    }
    // Files that vanished from disk are no longer available either.
    for (const QString& name : QStringList(known_.cbegin(), known_.cend()))
        if (!files.contains(name)) set_known(name, false);
    return read_failed ? OfferResult::ReadFailed : OfferResult::NoDraft;
}

void ChapterDeskSession::offer_one(const ChapterRecoveryDraft& draft, const QString& file_name,
                                   const OfferDraft& offer) {
    offer(draft, file_name);
    // Recovered text that the author neither restored nor discarded must outlive the next
    // keystroke, whose draft write would replace the live file.
    if (file_name == LIVE_DRAFT_FILE_NAME && live_recovered_ && known_.contains(LIVE_DRAFT_FILE_NAME))
        keep_recovered_live_draft();
}

QString ChapterDeskSession::next_kept_file_name() const {
    // Gaps are not reused. With kept drafts 1 and 3 on disk, the highest number is 3 and the new
    // name gets number 4.
    int highest = 0;
    for (const QString& name : draft_files())
        if (name != LIVE_DRAFT_FILE_NAME) highest = std::max(highest, offer_order(name));
    return kept_file_name(highest + 1);
}

void ChapterDeskSession::keep_recovered_live_draft() {
    const QString kept = next_kept_file_name();
    // A rename keeps the draft's bytes and time, and never replaces a file already there.
    if (!QFile::rename(draft_path(LIVE_DRAFT_FILE_NAME), draft_path(kept))) return;
    set_known(LIVE_DRAFT_FILE_NAME, false);
    set_known(kept, true);
    // Keeps the round position on the same draft under its new name, so offer_next continues after
    // it.
    if (last_offered_ == LIVE_DRAFT_FILE_NAME) last_offered_ = kept;
}

#include "moc_chapter_desk_session.cpp"
