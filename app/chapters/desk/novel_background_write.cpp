#include "app/chapters/desk/novel_background_write.h"

#include "app/common/errors.h"
#include "app/common/path_lock.h"

#include <utility>

NovelBackgroundWrite::NovelBackgroundWrite(NovelRepository repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository)) {
    job_.on_delivered = [this](Outcome outcome) {
        if (on_written) on_written(std::move(outcome));
    };
}

NovelBackgroundWrite::~NovelBackgroundWrite() { wait(); }

bool NovelBackgroundWrite::start(NovelDocument document, std::function<void()> before_write) {
    // The write is never cancelled half-way: the file is replaced in one step or not at all, and
    // the page waits for it rather than leave it to land later.
    return job_.start(this, [repository = repository_, document = std::move(document),
                             before_write = std::move(before_write)] {
        Outcome outcome;
        try {
            const PathLockGuard lock(repository.storage_path);
            if (before_write) before_write();
            repository.save(document, &outcome.written);
            outcome.ok = true;
        } catch (const std::exception& error) {
            outcome.error = error_message(error);
        }
        outcome.document = document;
        return outcome;
    });
}

std::optional<NovelBackgroundWrite::Outcome> NovelBackgroundWrite::wait() { return job_.wait(); }

#include "moc_novel_background_write.cpp"
