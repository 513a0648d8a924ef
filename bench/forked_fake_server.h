#pragma once
// What the benchmarks against the loopback fake server share: the server in a child process, so
// that the figures are the parent's own whatever threads the server uses, the Ollama stream lines
// of an answer, and the tick watch that finds the longest stall of the GUI thread.
#include "app/common/json_text.h"
#include "tests/support/fake_http_server.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

// Fork it before the parent starts any thread. The child builds a FakeHttpServer, lets `routes` set
// it up, tells the parent its port and serves until the parent's object goes.
class ForkedFakeServer {
public:
    explicit ForkedFakeServer(const std::function<void(FakeHttpServer&)>& routes) {
        int port_pipe[2];
        int stop_pipe[2];
        if (pipe(port_pipe) != 0 || pipe(stop_pipe) != 0) return;
        child_ = fork();
        if (child_ < 0) return;
        if (child_ == 0) {
            close(port_pipe[0]);
            close(stop_pipe[1]);
            {
                FakeHttpServer server;
                routes(server);
                const quint16 port = server.port();
                if (write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(1);
                char byte = 0;
                while (read(stop_pipe[0], &byte, 1) > 0) {
                }
            }
            _exit(0);
        }
        close(port_pipe[1]);
        close(stop_pipe[0]);
        stop_out_ = stop_pipe[1];
        if (read(port_pipe[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
        close(port_pipe[0]);
    }
    ~ForkedFakeServer() {
        if (stop_out_ >= 0) close(stop_out_);
        if (child_ > 0) waitpid(child_, nullptr, 0);
    }
    ForkedFakeServer(const ForkedFakeServer&) = delete;
    ForkedFakeServer& operator=(const ForkedFakeServer&) = delete;

    // 0 when the child could not be started.
    quint16 port() const { return port_; }

private:
    pid_t child_ = -1;
    int stop_out_ = -1;
    quint16 port_ = 0;
};

// The answer as Ollama streams it: pieces of `piece_chars` UTF-16 units, then the closing line.
inline QList<QByteArray> ollama_stream_lines(const QString& answer, int piece_chars) {
    QList<QByteArray> lines;
    for (qsizetype at = 0; at < answer.size(); at += piece_chars) {
        ordered_json line = {{"model", "bench"}, {"response", to_std(answer.mid(at, piece_chars))}, {"done", false}};
        lines.append(QByteArray::fromStdString(line.dump()));
    }
    lines.append(R"({"model":"bench","response":"","done":true})");
    return lines;
}

// A 1 ms timer on the GUI thread; the longest gap between its ticks while the event loop runs.
struct TickWatch {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 ticks = 0;

    TickWatch() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
            ++ticks;
        });
    }
    void start() {
        clock.start();
        last = 0;
        longest = 0;
        ticks = 0;
        timer.start();
    }
    double longest_ms() const { return static_cast<double>(longest) / 1e6; }
};
