/*
 * Runs NovelRepository::load on an AwaitedJob and passes each outcome that wait() did not take to
 * on_read. Both a document and an error message arrive as an Outcome.
 */
#include "app/chapters/desk/novel_background_read.h"

#include "app/common/errors.h"

#include <utility>

NovelBackgroundRead::NovelBackgroundRead(NovelRepository repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository)) {
    job_.on_delivered = [this](Outcome outcome) {
        if (on_read) on_read(std::move(outcome));
    };
}

bool NovelBackgroundRead::start() {
    // A failed read is an outcome the page shows, not an error of the job.
    return job_.start(this, [repository = repository_, hold = after_read] {
        Outcome outcome;
        try {
            outcome.document = repository.load(&outcome.version);
        } catch (const std::exception& error) {
            outcome.error = error_message(error);
        }
        if (hold) hold();
        return outcome;
    });
}

std::optional<NovelBackgroundRead::Outcome> NovelBackgroundRead::wait() { return job_.wait(); }

#include "moc_novel_background_read.cpp"
