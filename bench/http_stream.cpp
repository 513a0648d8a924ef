// CPU time of the HTTP client reading a stream of 100,000 small NDJSON lines, each line in an HTTP
// chunk of its own, as a streamed model answer arrives (goal: under 0.5 s). The server runs in a
// child process so that the figure is the client's own CPU time, whatever threads it uses.
#include "app/common/http_client.h"
#include "bench/forked_fake_server.h"

#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int LINES = 100'000;

// The whole client process, or only the calling thread.
double cpu_seconds(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main() {
    const ForkedFakeServer server([](FakeHttpServer& fake) {
        QList<QByteArray> lines;
        lines.reserve(LINES);
        for (int i = 0; i < LINES; ++i) {
            lines.append(QByteArray(R"({"model":"m","response":"字)") + QByteArray::number(i % 10) +
                         R"(","done":false})");
        }
        fake.route("POST", "/api/generate", FakeReply::ndjson(lines));
        // The same lines, 1,000 to a chunk: what a server that flushes seldom sends.
        QList<QByteArray> batches;
        for (int i = 0; i < LINES; i += 1000) {
            QByteArray batch;
            for (int j = i; j < i + 1000; ++j) batch += lines[j] + '\n';
            batches.append(batch);
        }
        fake.route("POST", "/batched", FakeReply::stream("application/x-ndjson", batches));
    });
    const quint16 port = server.port();
    if (port == 0) return 1;

    int status = 0;
    for (const auto& [path, shape] : {std::pair{"/api/generate", "one chunk per line"},
                                      std::pair{"/batched", "1,000 lines per chunk"}}) {
        http::Request request;
        request.url = QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path));
        request.headers = {{"Content-Type", "application/json"}};
        request.body = R"({"model":"m","prompt":"p","stream":true})";
        request.timeout = 30;
        request.cancel_check = [] { return false; };

        std::vector<double> cpu;
        std::vector<double> wall;
        std::vector<double> caller;
        for (int run = 0; run < 5 && status == 0; ++run) {
            int count = 0;
            QElapsedTimer timer;
            timer.start();
            const double before = cpu_seconds();
            const double caller_before = cpu_seconds(RUSAGE_THREAD);
            http::read_lines(request, [&](const QByteArray&) {
                ++count;
                return true;
            });
            cpu.push_back(cpu_seconds() - before);
            caller.push_back(cpu_seconds(RUSAGE_THREAD) - caller_before);
            wall.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
            if (count != LINES) {
                std::fprintf(stderr, "received %d lines instead of %d\n", count, LINES);
                status = 1;
            }
        }
        if (status != 0) break;
        std::sort(cpu.begin(), cpu.end());
        std::sort(wall.begin(), wall.end());
        std::sort(caller.begin(), caller.end());
        std::printf("HTTP client reading 100,000 streamed lines (%s): client CPU median %.3f s "
                    "(min %.3f, max %.3f; calling thread alone %.3f s), wall median %.3f s (5 runs)\n",
                    shape, cpu[cpu.size() / 2], cpu.front(), cpu.back(), caller[caller.size() / 2],
                    wall[wall.size() / 2]);
    }
    return status;
}
