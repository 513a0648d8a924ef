/*
 * Table-driven tests pin down how ModelHardwareAdapter turns a HardwareProfile and a LocalAIModel
 * into an AdapterAssessment, and how adapt_options fits a call's GenerationOptions to that
 * assessment. Helpers build whole profiles, models and expected assessments, so each case is one
 * row. Rows sit on the byte just either side of each threshold, so a change to a ratio or band in
 * the adapter shows up as the rows that straddle it. A last test checks the one-line summary built
 * from an assessment.
 */
#include "app/novel_ai/model_hardware_adapter.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

namespace {

// The expected warning texts live in one place because several assess rows and the summary test
// compare against them verbatim.
const QString LOW_RESOURCES =
    QStringLiteral("目前可用資源低於模型估算需求，可能載入失敗；建議關閉其他程式或改用較小量化模型。");
const QString CONTEXT_LIMITED = QStringLiteral("可用餘裕偏低，已限制 Context，長篇任務會先由證據包壓縮。");

// Total memory is fixed at 32 GiB and threads at 8. A card is named only when gpu_free is
// positive, and its total and free VRAM are then both gpu_free, so machine(x) alone means no card.
HardwareProfile machine(qint64 available, qint64 gpu_free = 0) {
    return HardwareProfile{32 * GIB, available, 8, gpu_free > 0 ? QStringLiteral("GPU") : QString(), gpu_free, gpu_free};
}

// Size, parameter size, quantisation and context length default to 0 or empty, which is how the
// rows reach the adapter's fallbacks, such as the unknown-size case.
LocalAIModel model(const QString& name, qint64 size = 0, const QString& parameter_size = {},
                   const QString& quantization = {}, qint64 context_length = 0) {
    LocalAIModel m;
    m.name = name;
    m.size_bytes = size;
    m.parameter_size = parameter_size;
    m.quantization = quantization;
    m.context_length = context_length;
    return m;
}

// The label comes from the adapter's own PROFILE_LABELS, so the rows check that the key-to-label
// mapping is applied without restating labels. The mode goes through fromUtf8 because it holds
// non-Latin characters, and the brace list must follow AdapterAssessment's field order.
AdapterAssessment assessment(const char* key, int context, int timeout, const char* mode, const QString& reason,
                             qint64 size, const QString& warning = {}) {
    const QString k = QString::fromLatin1(key);
    return {k, ModelHardwareAdapter::PROFILE_LABELS.value(k), context, timeout, QString::fromUtf8(mode), reason, warning, size};
}

// The name is fed to SCOPED_TRACE so that a failing expectation reports which row it came from.
struct AssessCase {
    const char* name;
    HardwareProfile hardware;
    LocalAIModel model;
    AdapterAssessment expected;
};

// Bytes needed for a 4 GiB model with its 15 % overhead: 4,939,212,390.4.
constexpr qint64 FOUR_GIB = 4 * GIB;
const QString ABOUT4 = QStringLiteral("模型約 4.0 GB");
// It has no byte size and no parameter size, so the count comes from its 14b tag; at the default 5
// bits per parameter that is 14e9 × 5 ÷ 8 × 1.15 = 10,062,500,000 bytes, and 14 billion falls in
// the 900 s time-out band.
const QString DEFAULT_MODEL = QStringLiteral("qwen2.5-coder:14b");
const QString ABOUT_DEFAULT = QStringLiteral("模型約 9.4 GB");  // 10,062,500,000 bytes estimated

TEST(ModelHardwareAdapter, AssessesByTheFixedRules) {
    // A card holds the model from 1.15 × size up, so 4,939,212,391 is GPU-first and one byte less
    // is mixed. A margin below 1.2 × size (5,153,960,755.2) is short of resources, and below 1.05
    // × size it also warns LOW_RESOURCES. Time-outs go by parameter count, taken from
    // parameter_size or the name's tag and unaffected by a stated byte size: 20B and over 1200,
    // 10B and over 900, else 600.
    const QList<AssessCase> cases = {
        {"16 GB free, no card, default model", machine(16 * GIB), model(DEFAULT_MODEL),
         assessment("low", 8192, 900, "CPU＋記憶體", ABOUT_DEFAULT, 10062500000)},
        {"8 GB free, no card, default model", machine(8 * GIB), model(DEFAULT_MODEL),
         assessment("low", 4096, 900, "資源可能不足", ABOUT_DEFAULT, 10062500000, LOW_RESOURCES)},
        {"nothing measured", HardwareProfile{}, model(DEFAULT_MODEL),
         assessment("low", 4096, 900, "資源可能不足", ABOUT_DEFAULT, 10062500000, LOW_RESOURCES)},
        {"unknown size", machine(32 * GIB), model(QStringLiteral("mystery")),
         assessment("high", 32768, 600, "CPU＋記憶體", QStringLiteral("模型大小未知，先採保守值"), 8 * GIB)},
        {"card holds it", machine(16 * GIB, 24 * GIB), model(QStringLiteral("a"), FOUR_GIB, QStringLiteral("7.6B")),
         assessment("high", 32768, 600, "顯示卡優先", ABOUT4, FOUR_GIB)},
        {"card exactly 1.15 x size", machine(4 * GIB, 4939212391), model(QStringLiteral("a"), FOUR_GIB),
         assessment("low", 4096, 600, "顯示卡優先", ABOUT4, FOUR_GIB, CONTEXT_LIMITED)},
        {"card just below 1.15 x size", machine(4 * GIB, 4939212390), model(QStringLiteral("a"), FOUR_GIB),
         assessment("low", 4096, 600, "顯示卡＋記憶體混合", ABOUT4, FOUR_GIB, CONTEXT_LIMITED)},
        {"card and memory", machine(16 * GIB, 4 * GIB), model(QStringLiteral("a"), 6 * GIB, QStringLiteral("32B")),
         assessment("medium", 16384, 1200, "顯示卡＋記憶體混合", QStringLiteral("模型約 6.0 GB"), 6 * GIB)},
        // Free room just below 1.2 x size but not below 1.05 x size: short of resources, no warning.
        {"free room below 1.2 x size", machine(3 * GIB + 5153960755), model(QStringLiteral("a"), FOUR_GIB),
         assessment("low", 4096, 600, "資源可能不足", ABOUT4, FOUR_GIB, CONTEXT_LIMITED)},
        {"free room at 1.2 x size", machine(3 * GIB + 5153960756), model(QStringLiteral("a"), FOUR_GIB),
         assessment("low", 4096, 600, "CPU＋記憶體", ABOUT4, FOUR_GIB, CONTEXT_LIMITED)},
        {"free room just below 1.05 x size", machine(3 * GIB + 4509715660), model(QStringLiteral("a"), FOUR_GIB),
         assessment("low", 4096, 600, "資源可能不足", ABOUT4, FOUR_GIB, LOW_RESOURCES)},
        {"headroom 1 byte under 12 GB", machine(3 * GIB + 17824114278), model(QStringLiteral("a"), FOUR_GIB),
         assessment("medium", 16384, 600, "CPU＋記憶體", ABOUT4, FOUR_GIB)},
        {"headroom 12 GB", machine(3 * GIB + 17824114279), model(QStringLiteral("a"), FOUR_GIB),
         assessment("high", 32768, 600, "CPU＋記憶體", ABOUT4, FOUR_GIB)},
        {"headroom 1 byte under 6 GB", machine(3 * GIB + 11381663334), model(QStringLiteral("a"), FOUR_GIB),
         assessment("low", 8192, 600, "CPU＋記憶體", ABOUT4, FOUR_GIB)},
        {"headroom 6 GB", machine(3 * GIB + 11381663335), model(QStringLiteral("a"), FOUR_GIB),
         assessment("medium", 16384, 600, "CPU＋記憶體", ABOUT4, FOUR_GIB)},
        {"headroom 1 byte under 2 GB", machine(3 * GIB + 7086696038), model(QStringLiteral("a"), FOUR_GIB),
         assessment("low", 4096, 600, "CPU＋記憶體", ABOUT4, FOUR_GIB, CONTEXT_LIMITED)},
        {"headroom 2 GB", machine(3 * GIB + 7086696039), model(QStringLiteral("a"), FOUR_GIB),
         assessment("low", 8192, 600, "CPU＋記憶體", ABOUT4, FOUR_GIB)},
        {"stated context 2048 is raised", machine(64 * GIB), model(QStringLiteral("a"), FOUR_GIB, {}, {}, 2048),
         assessment("low", 4096, 600, "CPU＋記憶體", ABOUT4, FOUR_GIB, CONTEXT_LIMITED)},
        {"stated context lowers the window", machine(64 * GIB), model(QStringLiteral("a"), FOUR_GIB, {}, {}, 20000),
         assessment("medium", 20000, 600, "CPU＋記憶體", ABOUT4, FOUR_GIB)},
        {"stated size wins over the estimate", machine(64 * GIB), model(QStringLiteral("big:70b"), FOUR_GIB),
         assessment("high", 32768, 1200, "CPU＋記憶體", ABOUT4, FOUR_GIB)},
        {"20 billion", machine(64 * GIB), model(QStringLiteral("a"), FOUR_GIB, QStringLiteral("20B")),
         assessment("high", 32768, 1200, "CPU＋記憶體", ABOUT4, FOUR_GIB)},
        {"19.9 billion", machine(64 * GIB), model(QStringLiteral("a"), FOUR_GIB, QStringLiteral("19.9B")),
         assessment("high", 32768, 900, "CPU＋記憶體", ABOUT4, FOUR_GIB)},
        {"10 billion", machine(64 * GIB), model(QStringLiteral("a:10b"), FOUR_GIB),
         assessment("high", 32768, 900, "CPU＋記憶體", ABOUT4, FOUR_GIB)},
        {"9.9 billion", machine(64 * GIB), model(QStringLiteral("a:9.9b"), FOUR_GIB),
         assessment("high", 32768, 600, "CPU＋記憶體", ABOUT4, FOUR_GIB)},
        {"reserve never below 0", machine(GIB, 7 * GIB), model(QStringLiteral("a"), FOUR_GIB),
         assessment("low", 8192, 600, "顯示卡優先", ABOUT4, FOUR_GIB)},
    };
    // Each row gets a fresh adapter built with its own profile, so no hardware carries over
    // between rows.
    for (const AssessCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHardwareAdapter adapter(c.hardware);
        const AdapterAssessment a = adapter.assess(c.model);
        // Fields are compared one by one, so a failure names the field that differs rather than
        // reporting two whole structs.
        EXPECT_EQ(a.profile_key, c.expected.profile_key);
        EXPECT_EQ(a.profile_label, c.expected.profile_label);
        EXPECT_EQ(a.max_context, c.expected.max_context);
        EXPECT_EQ(a.timeout, c.expected.timeout);
        EXPECT_EQ(a.execution_mode, c.expected.execution_mode);
        EXPECT_EQ(a.reason, c.expected.reason);
        EXPECT_EQ(a.warning, c.expected.warning);
        EXPECT_EQ(a.model_size_bytes, c.expected.model_size_bytes);
    }
}

// With 8B stated and no byte size, the estimate is parameters × bits ÷ 8 × 1.15, with bits taken
// from the quantisation's digits. Q4 gives 4, the 16-bit forms 16, IQ3 3 and the 8-bit forms 8,
// while an empty or digitless tag such as K_M falls back to 5 (8e9 × 5 ÷ 8 × 1.15 =
// 5,750,000,000). IQ3_XS expects 3,449,999,999 because the product lands just under 3.45e9 before
// truncation.
TEST(ModelHardwareAdapter, EstimatesTheSizeFromParametersAndQuantisation) {
    struct Case {
        const char* quantization;
        qint64 size;  // 8 billion parameters × bits ÷ 8 × 1.15, truncated
    };
    const QList<Case> cases = {
        {"Q4_K_M", 4600000000}, {"F16", 18400000000}, {"BF16", 18400000000}, {"IQ3_XS", 3449999999},
        {"", 5750000000},       {"q8_0", 9200000000},  {"FP8", 9200000000},   {"K_M", 5750000000},
    };
    // The memory is ample, and only model_size_bytes is checked, so the band a row lands in does
    // not matter here.
    ModelHardwareAdapter adapter(machine(512 * GIB));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quantization);
        const AdapterAssessment a = adapter.assess(model(QStringLiteral("m"), 0, QStringLiteral("8B"), QString::fromLatin1(c.quantization)));
        EXPECT_EQ(a.model_size_bytes, c.size);
    }
    // Only the name is given, so the parameter count has to come from its tag.
    EXPECT_EQ(adapter.assess(model(DEFAULT_MODEL)).model_size_bytes, 10062500000);
}

GenerationOptions requested(int num_ctx, int num_predict, double timeout) {
    GenerationOptions options;
    options.num_ctx = num_ctx;
    options.num_predict = num_predict;
    options.timeout = timeout;
    return options;
}

// Per the rows, num_ctx is clamped between 1024 and the assessment's window. num_predict is
// clamped between 1 and a ceiling of 4500, 6000 or 8000 for low, medium and high, and the time-out
// is raised to the assessment's but never lowered (1000 stays above 600). Zero means not
// requested, so context takes 16384 and output 2400 even on a high machine, while negatives clamp
// to the floors.
TEST(ModelHardwareAdapter, FitsTheOptionsOfACall) {
    struct Case {
        const char* name;
        HardwareProfile hardware;  // with a 4 GiB 7B model
        GenerationOptions requested;
        int num_ctx;
        int num_predict;
        double timeout;
    };
    const HardwareProfile low = machine(8 * GIB);      // 4096 tokens
    const HardwareProfile medium = machine(15 * GIB);  // 16384 tokens
    const HardwareProfile high = machine(64 * GIB);    // 32768 tokens
    const QList<Case> cases = {
        {"medium lowers context, keeps output, raises time-out", medium, requested(32768, 6000, 180), 16384, 6000, 600},
        {"nothing requested", high, requested(0, 0, 0), 16384, 2400, 600},
        {"low ceilings", low, requested(500, 6000, 1000), 1024, 4500, 1000},
        {"high ceilings", high, requested(40000, 9000, 30), 32768, 8000, 600},
        {"medium output ceiling", medium, requested(8000, 7000, 0), 8000, 6000, 600},
        {"negative values", high, requested(-5, -5, -5), 1024, 1, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHardwareAdapter adapter(c.hardware);
        const AdaptedOptions fitted = adapter.adapt_options(model(QStringLiteral("m"), FOUR_GIB, QStringLiteral("7B")), c.requested);
        EXPECT_EQ(fitted.options.num_ctx, c.num_ctx);
        EXPECT_EQ(fitted.options.num_predict, c.num_predict);
        EXPECT_EQ(fitted.options.timeout, c.timeout);
        // The fitted options carry the same assessment that assess gives for that model on that
        // hardware.
        EXPECT_EQ(fitted.assessment, adapter.assess(model(QStringLiteral("m"), FOUR_GIB, QStringLiteral("7B"))));
    }
}

// The caller's cancel callback must survive fitting: calling the fitted one must run the original
// lambda, which is observed through asked.
TEST(ModelHardwareAdapter, PassesTheCancelCheckOn) {
    bool asked = false;
    GenerationOptions options;
    options.cancel_check = [&asked] {
        asked = true;
        return true;
    };
    ModelHardwareAdapter adapter(machine(16 * GIB));
    const AdaptedOptions fitted = adapter.adapt_options(model(DEFAULT_MODEL), options);
    ASSERT_TRUE(bool(fitted.options.cancel_check));
    EXPECT_TRUE(fitted.options.cancel_check());
    EXPECT_TRUE(asked);
}

// set_hardware replaces the profile given at construction, and later assessments use it: the
// default model is short of resources at 8 GiB free but not at 16 GiB.
TEST(ModelHardwareAdapter, ReplacesItsHardware) {
    ModelHardwareAdapter adapter(machine(8 * GIB));
    EXPECT_EQ(adapter.assess(model(DEFAULT_MODEL)).execution_mode, QStringLiteral("資源可能不足"));
    adapter.set_hardware(machine(16 * GIB));
    EXPECT_EQ(adapter.hardware(), machine(16 * GIB));
    EXPECT_EQ(adapter.assess(model(DEFAULT_MODEL)).execution_mode, QStringLiteral("CPU＋記憶體"));
}

// Context is shown in whole K by dividing tokens by 1024 and dropping the fraction (20000 → 19K),
// and the profile appears as its label. The warning is appended after a separator only when it is
// non-empty.
TEST(AdapterAssessment, Summary) {
    struct Case {
        AdapterAssessment assessment;
        QString summary;
    };
    const QList<Case> cases = {
        {assessment("medium", 16384, 600, "CPU＋記憶體", ABOUT4, FOUR_GIB),
         QStringLiteral("建議算力：中｜安全 Context：16K｜執行方式：CPU＋記憶體。模型約 4.0 GB")},
        {assessment("medium", 20000, 600, "CPU＋記憶體", ABOUT4, FOUR_GIB),
         QStringLiteral("建議算力：中｜安全 Context：19K｜執行方式：CPU＋記憶體。模型約 4.0 GB")},
        {assessment("low", 4096, 900, "資源可能不足", QStringLiteral("模型大小未知，先採保守值"), 8 * GIB, LOW_RESOURCES),
         QStringLiteral("建議算力：低｜安全 Context：4K｜執行方式：資源可能不足。模型大小未知，先採保守值｜注意：") + LOW_RESOURCES},
        {assessment("high", 32768, 600, "顯示卡優先", ABOUT4, FOUR_GIB),
         QStringLiteral("建議算力：高｜安全 Context：32K｜執行方式：顯示卡優先。模型約 4.0 GB")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.assessment.summary(), c.summary);
}

}  // namespace
