#pragma once
// The chapter desk's editing state apart from its widgets: the pending mark of the chapter shown,
// the autosave and recovery-draft timers, and the rules of the recovery drafts. The page feeds it
// the author's edits and its saves; the session tells the page when to save and when to write a
// draft, and keeps the drafts on disk.
//
// Drafts. The live draft (recovery/chapter_draft.json) follows the typing: it is written 300 ms
// after the last edit and removed by every successful save. A live draft that the check after a
// reload finds is text recovered from an abnormal end; unless the author restores or discards it,
// it moves into a kept draft of its own before the next keystroke can replace it. Kept drafts
// (recovery/kept_chapter_draft.json, then kept_chapter_draft_2.json, _3 …, numbered in the order
// they were kept) go only when they are restored or discarded, or when the check finds the stored
// chapter already equal to one; a kept draft is never written over. The check offers every draft,
// kept ones oldest first, then the live one; the action "復原未完成草稿" offers one draft at a time,
// each time the one after the draft it offered last, so that every draft can be reached.
//
// Other programs. The session knows novel.json as the desk last read or wrote it. The last writer
// wins, but before the desk writes over a file that another program (a sync tool, an editor) has
// changed since, that program's version is kept as a snapshot in the book's novel history.
#include "app/common/file_version.h"
#include "app/data_safety/chapter_recovery_draft.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTimer;
struct NovelDocument;

// Another writer's version of novel.json that a write found and kept as a snapshot.
struct OutsideChangeKept {
    FileVersion version;
    QString snapshot;
};

class ChapterDeskSession : public QObject {
    Q_OBJECT
public:
    static constexpr int AUTOSAVE_DELAY_MS = 900;
    static constexpr int RECOVERY_DELAY_MS = 300;
    static const QString LIVE_DRAFT_FILE_NAME;
    // The first kept draft; later ones insert "_<n>" before ".json".
    static const QString KEPT_DRAFT_FILE_NAME;
    // The prefix of the snapshot that keeps another program's version of novel.json.
    static const QString OUTSIDE_CHANGE_SNAPSHOT_PREFIX;

    // Shows one draft to the author and carries out the answer; a restore or a discard removes the
    // draft through remove_draft(file_name).
    using OfferDraft = std::function<void(const ChapterRecoveryDraft& draft, const QString& file_name)>;
    // Shows why a draft file could not be read.
    using ReportReadError = std::function<void(const QString& message)>;

    enum class OfferResult { Offered, NoDraft, ReadFailed };

    // Only remembers the book folder; creates nothing.
    explicit ChapterDeskSession(const QString& book_root, QObject* parent = nullptr);
    ~ChapterDeskSession() override;

    QTimer* autosave_timer() const { return autosave_timer_; }
    QTimer* recovery_timer() const { return recovery_timer_; }

    // The pending edit.
    bool has_pending_edit() const { return pending_; }
    // An edit by the author: marks it pending and starts both timers again from zero.
    void note_edit();
    // The editors were filled from the book again: nothing they show is pending. The timers run on.
    void clear_pending_edit();
    // The author gave the edit up (a delete, the book replaced from outside): both timers stop.
    void drop_pending_edit();
    // Before a save that runs now instead of waiting for the autosave.
    void stop_timers();
    // After a successful save: the mark is cleared, the draft timer stopped and the live draft
    // removed; false when the live draft could not be removed.
    bool edit_saved();

    // novel.json as the desk has just read it (or found it missing).
    void set_known_novel(FileVersion version);
    // Before the desk writes novel.json: when the file no longer holds what the desk last read or
    // wrote, its bytes are first kept as a snapshot. Raises RuntimeError when they could not be kept;
    // the desk must not write then. A snapshot taken here is kept once only, however many attempts
    // to write follow.
    void keep_outside_change(const QString& novel_path);
    // The same check for a write made on a worker, run there under the file's lock right before
    // the write: it works on copies (`known` is known_novel()) and touches no session, and what it
    // kept is handed to outside_change_kept() on the GUI thread afterwards. nullopt when there was
    // nothing to keep; RuntimeError as above.
    static std::optional<OutsideChangeKept> keep_outside_version(const QString& book_root, const FileVersion& known,
                                                                 const QString& novel_path);
    void outside_change_kept(OutsideChangeKept kept);
    const FileVersion& known_novel() const { return known_novel_; }
    const QString& book_root() const { return book_root_; }
    // After the desk wrote novel.json: remembers `written` and gives the path of the snapshot of the
    // other program's version that this write replaced (empty when there was none).
    QString novel_written(FileVersion written);

    // Drafts.
    // Whether a draft file is known to exist.
    bool draft_available() const { return !known_.isEmpty(); }
    // Writes the live draft of the chapter shown; false when that failed (nothing else changes then).
    bool write_live_draft(const QString& chapter_id, const QString& title, const QString& content,
                          const QString& summary, const QString& notes);
    // Removes one draft file (no error when it is gone); false when it could not be removed, in
    // which case it stays available so that the author can try again.
    bool remove_draft(const QString& file_name);
    // Removes the live draft only; kept drafts stay.
    bool remove_live_draft() { return remove_draft(LIVE_DRAFT_FILE_NAME); }
    // After a reload: every draft that still differs from `document` is offered in turn, kept drafts
    // oldest first and then the live one, each looked at again after the previous answer (which may
    // have changed the book). Drafts equal to their stored chapter are removed silently.
    void check(const NovelDocument& document, const OfferDraft& offer, const ReportReadError& report);
    // The action: offers the draft after the one offered last (kept drafts in order, then the live
    // one, then round again). NoDraft when none is left; ReadFailed when none could be offered and a
    // file could not be read (the reason has been reported).
    OfferResult offer_next(const NovelDocument& document, const OfferDraft& offer, const ReportReadError& report);

    // The draft files on disk in the order they are offered: kept drafts oldest first, then the live draft.
    QStringList draft_files() const;
    QString draft_path(const QString& file_name) const;

signals:
    // The autosave delay passed after the last edit: the page saves.
    void autosave_due();
    // The draft delay passed after the last edit and the edit is still pending: the page writes the
    // live draft of its chapter.
    void draft_due();
    // Which drafts are known to exist changed.
    void drafts_changed();

private:
    std::optional<ChapterRecoveryDraft> pending_in(const QString& file_name, const NovelDocument& document);
    void offer_one(const ChapterRecoveryDraft& draft, const QString& file_name, const OfferDraft& offer);
    // Moves the live draft found by the check into a new kept slot; it stays live when that fails.
    void keep_recovered_live_draft();
    QString next_kept_file_name() const;
    void set_known(const QString& file_name, bool known);

    QString book_root_;
    FileVersion known_novel_;
    // The snapshot of another program's version, taken before a write that has not yet succeeded.
    QString outside_snapshot_;
    QTimer* autosave_timer_ = nullptr;
    QTimer* recovery_timer_ = nullptr;
    bool pending_ = false;
    QSet<QString> known_;
    // The live draft on disk is the one the last check found (text recovered from an abnormal end).
    bool live_recovered_ = false;
    // The draft the action offered last; the next offer starts after it.
    QString last_offered_;
};
