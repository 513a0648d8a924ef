#pragma once
// What the benchmarks that drive real pages share: an offscreen application with a home of its
// own (so that no setting of the machine's user is read or written), the clocks of bench_clock.h
// and the waits of event_wait.h.
#include "bench/bench_clock.h"
#include "bench/event_wait.h"

#include <QApplication>
#include <QByteArray>
#include <QTemporaryDir>

#include <memory>

// Build it first thing in main(), before any widget.
class OffscreenBenchApplication {
public:
    OffscreenBenchApplication(int& argc, char** argv) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("HOME", home_.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home_.path() + QStringLiteral("/.config")).toUtf8());
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    QString home_path() const { return home_.path(); }

private:
    QTemporaryDir home_;
    std::unique_ptr<QApplication> application_;
};
