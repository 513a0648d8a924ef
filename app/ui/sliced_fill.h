#pragma once
// A page's filling of a big view (a scene's items) spread over several turns of the event loop, so
// that the window answers between the passes. A pass does a bounded amount of work and says
// whether it is finished; the first pass runs at once, the next ones a turn apart. A newer start()
// or a cancel() stops the fill under way before its next pass.
#include <QObject>
#include <QtGlobal>

#include <functional>

class SlicedFill {
public:
    // `pass` does the next share of the work and gives true once nothing is left; `done` runs
    // after the last pass. The passes are posted to `context` and die with it.
    void start(QObject* context, std::function<bool()> pass, std::function<void()> done);
    void cancel();
    bool running() const { return running_; }

private:
    void run(QObject* context, quint64 generation);

    quint64 generation_ = 0;
    bool running_ = false;
    std::function<bool()> pass_;
    std::function<void()> done_;
};
