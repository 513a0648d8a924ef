#pragma once
// A whole re-read of novel.json off the GUI thread. Parsing a long book's manuscript holds the
// window for longer than a turn of the event loop may take, so the page reads it on a background
// job and shows the book when the read is in.
//
// One read runs at a time. A page that must hold the book now (a save, a flush, a switch, a close)
// calls wait(): it blocks until the read under way has ended and takes its outcome at once; the
// queued delivery of that outcome then gives nothing. Destroying the reader drops a read under way:
// nothing is delivered after its page has gone.
#include "app/chapters/novel_document.h"
#include "app/chapters/novel_repository.h"
#include "app/common/awaited_job.h"
#include "app/common/file_version.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class NovelBackgroundRead : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        // The book as the file held it; none when it could not be read.
        std::optional<NovelDocument> document;
        // The file's version, its stamp taken before the read (when the read worked).
        FileVersion version;
        // Why the read failed.
        QString error;
    };

    explicit NovelBackgroundRead(NovelRepository repository, QObject* parent = nullptr);

    // Called on the GUI thread with the outcome of each read that wait() did not take.
    std::function<void(Outcome)> on_read;
    // Runs on the job's thread once a read has its outcome, before handing it over; tests hold a
    // read here to change the file after it was read.
    std::function<void()> after_read;

    // Starts reading the file; false (nothing started) while a read runs.
    bool start();
    // A read was started and its outcome not yet taken.
    bool running() const { return job_.running(); }
    // Blocks until the read under way has ended and gives its outcome (none when nothing runs).
    std::optional<Outcome> wait();

private:
    NovelRepository repository_;
    AwaitedJob<Outcome> job_;
};
