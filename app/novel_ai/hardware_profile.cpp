/*
 * Fills a HardwareProfile from three sources. Memory comes from the operating system
 * (GlobalMemoryStatusEx on Windows, sysconf page counts elsewhere), the thread count from QThread,
 * and the card from the first line of nvidia-smi's CSV output. A failing source leaves its fields
 * at 0 or empty instead of making detect fail. The card query runs as a child process within a
 * three-second budget. display_label rounds the byte counts to whole GB.
 */
#include "app/novel_ai/hardware_profile.h"

#include "app/common/text.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <cmath>
#include <limits>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int GPU_QUERY_LIMIT_MS = 3000;
constexpr qint64 MEBIBYTE = 1048576;

struct Memory {
    qint64 total = 0;
    qint64 available = 0;
};

// pages × page size, or -1 when either is unknown or the product does not fit.
qint64 page_bytes(long page_size, long pages) {
    if (page_size <= 0 || pages < 0) return -1;
    // Checks before multiplying so the product cannot overflow: 4096-byte pages × 4194304 pages
    // give 17179869184 bytes (16 GiB).
    if (pages > std::numeric_limits<qint64>::max() / page_size) return -1;
    return qint64(page_size) * qint64(pages);
}

Memory read_memory() {
#if defined(Q_OS_WIN)
    MEMORYSTATUSEX status;
    // GlobalMemoryStatusEx requires the structure's size to be set before the call.
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status)) {
        return {qint64(status.ullTotalPhys), qint64(status.ullAvailPhys)};
    }
    return {};
#elif defined(_SC_PHYS_PAGES) && defined(_SC_AVPHYS_PAGES)
    const long page_size = sysconf(_SC_PAGESIZE);
    const qint64 total = page_bytes(page_size, sysconf(_SC_PHYS_PAGES));
    const qint64 available = page_bytes(page_size, sysconf(_SC_AVPHYS_PAGES));
    // If either figure fails, both are zeroed, so a profile never holds a total without an
    // available figure.
    if (total < 0 || available < 0) return {};
    return {total, available};
#else
    return {};
#endif
}

// A part of the card line as a count of bytes; false when the part is not a finite number.
// The tool reports mebibytes; a fraction is dropped, a negative figure counts as 0.
bool mebibytes_to_bytes(const QString& part, qint64& bytes) {
    bool ok = false;
    const double value = part.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return false;
    const double whole = std::trunc(value);
    const double limit = double(std::numeric_limits<qint64>::max() / MEBIBYTE);
    // "12282" gives 12282 × 1048576 = 12878610432 bytes, "12.9" counts as 12 MiB, "-5" as 0, and
    // figures at or above the limit saturate at the largest qint64.
    bytes = whole <= 0 ? 0 : whole >= limit ? std::numeric_limits<qint64>::max() : qint64(whole) * MEBIBYTE;
    return true;
}

// The first card of the tool's CSV output: "name, total, free" in mebibytes; the name may itself
// hold commas.
void read_first_card(const QString& output, HardwareProfile& profile) {
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        // Only the first non-blank line is used, because every path below returns; a malformed
        // line leaves the profile untouched.
        if (text::trimmed(line).isEmpty()) continue;
        QStringList parts = line.split(QLatin1Char(','));
        for (QString& part : parts) part = text::trimmed(part);
        if (parts.size() < 3) return;
        qint64 total = 0;
        qint64 free = 0;
        // Numbers are taken from the end so commas inside the name survive; "Card, A, 12282,
        // 11000" gives the name "Card,A" because each part was trimmed before rejoining.
        if (!mebibytes_to_bytes(parts.at(parts.size() - 1), free)) return;
        if (!mebibytes_to_bytes(parts.at(parts.size() - 2), total)) return;
        profile.gpu_name = parts.mid(0, parts.size() - 2).join(QLatin1Char(','));
        profile.gpu_vram_total_bytes = total;
        profile.gpu_vram_free_bytes = free;
        return;
    }
}

// Runs nvidia-smi directly (no shell) for at most three seconds; empty when it is missing,
// cannot start, runs out of time or fails.
QString query_nvidia_smi() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("nvidia-smi"));
    if (program.isEmpty()) return QString();
    QProcess process;
    // The child sees end of input at once, and only its standard output is read.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#if defined(Q_OS_WIN)
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW; });
#endif
    QElapsedTimer clock;
    clock.start();
    process.start(program, {QStringLiteral("--query-gpu=name,memory.total,memory.free"),
                            QStringLiteral("--format=csv,noheader,nounits")});
    // Start and finish share one 3000 ms budget. The 1 ms floor keeps a spent budget from becoming
    // a zero or negative wait, and a wait of -1 would mean no limit.
    const bool finished = process.waitForStarted(GPU_QUERY_LIMIT_MS) &&
                          process.waitForFinished(int(qMax<qint64>(1, GPU_QUERY_LIMIT_MS - clock.elapsed())));
    if (!finished) {
        if (process.state() != QProcess::NotRunning) {
            // A process still alive after the budget is killed and given up to a second to end
            // before the empty result is returned.
            process.kill();
            process.waitForFinished(1000);
        }
        return QString();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// 12878610432 bytes is about 11.99 GiB and shows as "12"; ties round to even.
QString whole_gib(qint64 bytes) { return text::round_half_even(double(bytes) / double(GIB), 0); }

}  // namespace

QString HardwareProfile::display_label() const {
    QString card;
    // Any positive VRAM total counts as a detected card; a card read with an empty name, as from
    // ", 12282, 11000", is labelled "NVIDIA GPU".
    if (gpu_vram_total_bytes > 0) {
        card = (gpu_name.isEmpty() ? QStringLiteral("NVIDIA GPU") : gpu_name) + QLatin1Char(' ') +
               whole_gib(gpu_vram_total_bytes) + QStringLiteral(" GB 顯示記憶體");
    } else {
        card = QStringLiteral("未偵測到 NVIDIA 顯示記憶體（仍可使用 CPU／記憶體）");
    }
    return QStringLiteral("記憶體 ") + whole_gib(total_ram_bytes) + QStringLiteral(" GB｜") +
           QString::number(cpu_count) + QStringLiteral(" 執行緒｜") + card;
}

HardwareProfile HardwareProfile::detect() {
    HardwareProfile profile;
    const Memory memory = read_memory();
    profile.total_ram_bytes = memory.total;
    profile.available_ram_bytes = memory.available;
    // The floor keeps cpu_count at 1 or more whatever Qt reports.
    profile.cpu_count = qMax(1, QThread::idealThreadCount());
    // An empty query result gives the loop nothing to read, leaving the card fields at 0 and
    // empty.
    read_first_card(query_nvidia_smi(), profile);
    return profile;
}
