/*
 * Tests HardwareProfile::detect and display_label. The GPU part runs against a shell script named
 * nvidia-smi placed first in PATH, so each case controls the tool's output, exit status and run
 * time. The fixture saves PATH in SetUp and restores it in TearDown, and install can be called
 * again to replace the script. Memory is checked against the kernel on Linux, and the last test
 * checks the text built from a profile.
 */
#include "app/novel_ai/hardware_profile.h"
#include "app/novel_ai/model_hardware_adapter.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Puts a scripted `nvidia-smi` first in PATH for one test and restores PATH afterwards.
class FakeNvidiaSmi : public ::testing::Test {
protected:
    void SetUp() override { saved_path_ = qgetenv("PATH"); }
    void TearDown() override { qputenv("PATH", saved_path_); }

    // The script records its arguments, then runs `body`.
    void install(const QByteArray& body) {
        const QString script = folder_.file(QStringLiteral("nvidia-smi"));
        // The arguments are recorded before body runs, so they are captured even when body fails
        // or never finishes.
        testenv::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_file().toUtf8() + "'\n" + body);
        // Permissions are owner-only read, write and execute; a later install overwrites the same
        // file.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Prepending the folder means any real nvidia-smi later in PATH is not found first; the
        // ':' separator assumes a POSIX PATH.
        qputenv("PATH", folder_.path().toUtf8() + ':' + saved_path_);
    }
    QString args_file() const { return folder_.file(QStringLiteral("args.txt")); }

    TempFolder folder_;
    QByteArray saved_path_;
};

struct CardCase {
    const char* name;
    QByteArray script;
    QString gpu_name;  // empty with 0 and 0: no card
    qint64 total_mib;
    qint64 free_mib;
};

// Per the rows, blank lines are skipped and only the first remaining line is parsed. Its last two
// comma fields are total and free MiB with fractions dropped, and everything before them is the
// name, each piece trimmed and rejoined with bare commas. An unparsable number, fewer than three
// fields or a non-zero exit yields no card at all, even when the output is otherwise valid.
TEST_F(FakeNvidiaSmi, ReadsTheFirstCardOrNone) {
    const QList<CardCase> cases = {
        {"one card", "echo 'NVIDIA GeForce RTX 4070, 12282, 11003'\n", "NVIDIA GeForce RTX 4070", 12282, 11003},
        {"several cards after blank lines", "printf '\\n   \\nNVIDIA A100, 40960, 40000\\nNVIDIA T4, 15360, 15000\\n'\n",
         "NVIDIA A100", 40960, 40000},
        {"comma in the name, fractions dropped", "echo ' NVIDIA RTX 3090 , Founders,Edition , 24576.9 , 20000.2 '\n",
         "NVIDIA RTX 3090,Founders,Edition", 24576, 20000},
        {"empty name", "echo ', 8192, 8000'\n", "", 8192, 8000},
        {"CRLF line end", "printf 'Tesla T4, 15360, 100\\r\\n'\n", "Tesla T4", 15360, 100},
        {"failure text", "echo 'NVIDIA-SMI has failed because it could not communicate with the driver.'\n", "", 0, 0},
        {"not a number", "echo 'Tesla K80, [N/A], [N/A]'\n", "", 0, 0},
        {"free not a number", "echo 'Tesla K80, 11441, nan'\n", "", 0, 0},
        {"two parts", "echo 'Tesla K80, 11441'\n", "", 0, 0},
        {"only the first line counts", "printf 'garbage\\nNVIDIA T4, 15360, 15000\\n'\n", "", 0, 0},
        {"no output", "true\n", "", 0, 0},
        {"non-zero exit", "echo 'NVIDIA T4, 15360, 15000'\nexit 9\n", "", 0, 0},
    };
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.name);
        install(c.script);
        const HardwareProfile profile = HardwareProfile::detect();
        EXPECT_EQ(profile.gpu_name, c.gpu_name);
        // MiB become bytes, for example 12282 × 1,048,576 = 12,878,610,432.
        EXPECT_EQ(profile.gpu_vram_total_bytes, c.total_mib * 1048576);
        EXPECT_EQ(profile.gpu_vram_free_bytes, c.free_mib * 1048576);
    }
    // Started directly with exactly these two arguments.
    EXPECT_EQ(testenv::read_file(args_file()),
              QByteArray("--query-gpu=name,memory.total,memory.free\n--format=csv,noheader,nounits\n"));
}

TEST_F(FakeNvidiaSmi, ASlowToolIsStoppedAfterThreeSeconds) {
    // exec makes sleep the process that detect started, so stopping it ends the tool; the valid
    // line already printed must still be discarded.
    install("echo 'NVIDIA T4, 15360, 15000'\nexec sleep 30\n");
    QElapsedTimer clock;
    clock.start();
    const HardwareProfile profile = HardwareProfile::detect();
    // The bounds allow a three-second limit plus scheduling slack, well short of the 30 s sleep.
    EXPECT_GE(clock.elapsed(), 2900);
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_EQ(profile.gpu_name, QString());
    EXPECT_EQ(profile.gpu_vram_total_bytes, 0);
    EXPECT_EQ(profile.gpu_vram_free_bytes, 0);
}

TEST_F(FakeNvidiaSmi, AMissingToolMeansNoCard) {
    // PATH holds only the temp folder, so the lookup fails, yet memory and the CPU count must
    // still be filled.
    qputenv("PATH", folder_.path().toUtf8());  // holds no nvidia-smi
    const HardwareProfile profile = HardwareProfile::detect();
    EXPECT_EQ(profile.gpu_name, QString());
    EXPECT_EQ(profile.gpu_vram_total_bytes, 0);
    EXPECT_EQ(profile.gpu_vram_free_bytes, 0);
    EXPECT_GE(profile.cpu_count, 1);
}

// A default-constructed adapter has no profile, so the first assess runs detect and stores the
// result. The second install proves that later calls reuse the stored profile rather than
// measuring again.
TEST_F(FakeNvidiaSmi, AnAdapterWithoutHardwareMeasuresOnceAndKeepsIt) {
    install("echo 'NVIDIA T4, 15360, 15000'\n");
    LocalAIModel model;
    model.name = QStringLiteral("m");
    ModelHardwareAdapter adapter;
    EXPECT_FALSE(adapter.hardware().has_value());
    adapter.assess(model);
    ASSERT_TRUE(adapter.hardware().has_value());
    EXPECT_EQ(adapter.hardware()->gpu_name, QStringLiteral("NVIDIA T4"));
    install("echo 'Other card, 1, 1'\n");
    adapter.assess(model);
    EXPECT_EQ(adapter.hardware()->gpu_name, QStringLiteral("NVIDIA T4"));
}

#if defined(Q_OS_LINUX)
// The kernel reports the same physical memory in /proc/meminfo.
TEST(HardwareProfileMemory, MatchesTheKernelFigures) {
    const QByteArray meminfo = testenv::read_file(QStringLiteral("/proc/meminfo"));
    const QRegularExpressionMatch total = QRegularExpression(QStringLiteral("MemTotal:\\s+(\\d+) kB")).match(QString::fromLatin1(meminfo));
    ASSERT_TRUE(total.hasMatch());
    // MemTotal is in kB, so × 1024 gives bytes; detect's total may differ from it by at most 64
    // KiB.
    const qint64 kernel_total = total.captured(1).toLongLong() * 1024;
    const HardwareProfile profile = HardwareProfile::detect();
    EXPECT_NEAR(double(profile.total_ram_bytes), double(kernel_total), 65536.0);
    EXPECT_GT(profile.available_ram_bytes, 0);
    EXPECT_LE(profile.available_ram_bytes, profile.total_ram_bytes);
}
#endif

// Memory and VRAM are rounded to whole GB: 16.5 and 15.5 GiB both show 16, and 7.5 GiB shows 8. An
// unnamed card with VRAM gets a generic NVIDIA name, and zero total VRAM gives the no-card text
// even when a name is set. Available memory and free VRAM are not shown.
TEST(HardwareProfileLabel, ShowsMemoryThreadsAndCard) {
    struct Case {
        HardwareProfile profile;
        QString label;
    };
    const QList<Case> cases = {
        {{16 * GIB, 9 * GIB, 8, QStringLiteral("NVIDIA GeForce RTX 4070"), 12 * GIB, 11 * GIB},
         QStringLiteral("記憶體 16 GB｜8 執行緒｜NVIDIA GeForce RTX 4070 12 GB 顯示記憶體")},
        {{GIB * 33 / 2, 0, 4, QString(), GIB * 15 / 2, 0}, QStringLiteral("記憶體 16 GB｜4 執行緒｜NVIDIA GPU 8 GB 顯示記憶體")},
        {{GIB * 31 / 2, 0, 2, QStringLiteral("Card"), 0, 0},
         QStringLiteral("記憶體 16 GB｜2 執行緒｜未偵測到 NVIDIA 顯示記憶體（仍可使用 CPU／記憶體）")},
        {{0, 0, 1, QString(), 0, 0}, QStringLiteral("記憶體 0 GB｜1 執行緒｜未偵測到 NVIDIA 顯示記憶體（仍可使用 CPU／記憶體）")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.profile.display_label(), c.label);
}

}  // namespace
