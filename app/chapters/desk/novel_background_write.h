#pragma once
// The autosave's write of novel.json off the GUI thread. Encoding, writing, syncing and hashing a
// long book's manuscript takes long enough to freeze the window at every autosave, so the page
// hands a copy of the book (its chapters share their texts with the page's, so the copy is cheap)
// to a background job that writes it atomically and reports the version it wrote.
//
// One write runs at a time: the page starts the next only once the previous outcome is in, so an
// older copy of the book never lands after a newer one. A page that must have the file complete
// now (an explicit save, a flush before a reload, a switch or a close) calls wait(): it blocks until
// the write under way has ended and takes its outcome at once; the queued delivery of that outcome
// then gives nothing. Destroying the writer waits the same way, so that nothing is written after
// its page has gone.
#include "app/chapters/novel_document.h"
#include "app/chapters/novel_repository.h"
#include "app/common/awaited_job.h"
#include "app/common/file_version.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class NovelBackgroundWrite : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        bool ok = false;
        // The book that was written (or that failed to be).
        NovelDocument document;
        // The file's version after a write that worked.
        FileVersion written;
        // Why a write failed, in Chinese ("無法儲存小說資料：" + cause).
        QString error;
    };

    explicit NovelBackgroundWrite(NovelRepository repository, QObject* parent = nullptr);
    ~NovelBackgroundWrite() override;

    // Called on the GUI thread with the outcome of each write that wait() did not take.
    std::function<void(Outcome)> on_written;

    // Starts writing `document`; false (nothing started) while a write runs. `before_write`, when
    // given, runs on the write's thread under the file's lock right before the write, so that what
    // it checks still holds when the file is written; an exception from it fails the write (nothing
    // written) with its message.
    bool start(NovelDocument document, std::function<void()> before_write = {});
    // A write was started and its outcome not yet taken.
    bool running() const { return job_.running(); }
    // Blocks until the write under way has ended and gives its outcome (none when nothing runs).
    std::optional<Outcome> wait();

private:
    NovelRepository repository_;
    AwaitedJob<Outcome> job_;
};
