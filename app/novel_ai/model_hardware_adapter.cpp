/*
 * Estimates whether a local model fits the machine and derives a safe context window, output
 * ceiling and time-out from that. assess reads the hardware profile, measuring it once on first
 * use, and estimates the model's size. It picks an execution mode from free video memory and
 * usable RAM, then maps the remaining headroom to a context tier. adapt_options clamps a call's
 * options to that assessment. The profile is the only shared state, and the mutex guards it.
 */
#include "app/novel_ai/model_hardware_adapter.h"

#include "app/common/text.h"

#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Memory left to the rest of the system before a model is placed.
constexpr qint64 SYSTEM_RESERVE = 3 * GIB;
// This size is assumed when neither a stated size nor a parameter count is known, which keeps the
// assessment conservative.
constexpr qint64 UNKNOWN_MODEL_SIZE = 8 * GIB;
constexpr int MIN_CONTEXT = 4096;

const QString LOW_RESOURCES =
    QStringLiteral("目前可用資源低於模型估算需求，可能載入失敗；建議關閉其他程式或改用較小量化模型。");
const QString CONTEXT_LIMITED = QStringLiteral("可用餘裕偏低，已限制 Context，長篇任務會先由證據包壓縮。");

// Bits per weight named by a quantisation such as "Q4_K_M", "F16", "BF16" or "IQ3_XS"; 5 when none.
double quantization_bits(const QString& quantization) {
    // Takes the first number after IQ, FP, Q or F in the upper-cased text: "Q4_K_M" gives 4, and
    // "bf16" gives 16 through its F16.
    static const QRegularExpression pattern(QStringLiteral("(?:IQ|FP|Q|F)([0-9]+)"));
    const QRegularExpressionMatch match = pattern.match(quantization.toUpper());
    return match.hasMatch() ? match.captured(1).toDouble() : 5.0;
}

qint64 to_bytes(double value) {
    const double whole = std::trunc(value);
    if (!(whole > 0)) return 0;
    return whole >= double(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(whole);
}

// The stated size, else an estimate from the parameter count and the quantisation; 0 when neither is known.
qint64 model_size(const LocalAIModel& model, double billions) {
    if (model.size_bytes > 0) return model.size_bytes;
    if (billions <= 0) return 0;
    // Bytes are parameters × bits ÷ 8, plus 15%. For 7 billion at Q4: 7e9 × 4 / 8 × 1.15 ≈ 4.03e9
    // bytes.
    return to_bytes(billions * 1000000000.0 * quantization_bits(model.quantization) / 8.0 * 1.15);
}

int context_for_headroom(double headroom) {
    if (headroom >= double(12 * GIB)) return 32768;
    if (headroom >= double(6 * GIB)) return 16384;
    if (headroom >= double(2 * GIB)) return 8192;
    return 4096;
}

int output_ceiling(const QString& profile_key) {
    if (profile_key == QLatin1String("high")) return 8000;
    if (profile_key == QLatin1String("medium")) return 6000;
    return 4500;
}

}  // namespace

QString AdapterAssessment::summary() const {
    QString result = QStringLiteral("建議算力：") + profile_label + QStringLiteral("｜安全 Context：") +
                     QString::number(max_context / 1024) + QStringLiteral("K｜執行方式：") + execution_mode +
                     QStringLiteral("。") + reason;
    if (!warning.isEmpty()) result += QStringLiteral("｜注意：") + warning;
    return result;
}

ModelHardwareAdapter::ModelHardwareAdapter(std::optional<HardwareProfile> hardware)
    : hardware_(std::move(hardware)) {}

std::optional<HardwareProfile> ModelHardwareAdapter::hardware() const {
    QMutexLocker lock(&mutex_);
    return hardware_;
}

void ModelHardwareAdapter::set_hardware(const std::optional<HardwareProfile>& hardware) {
    QMutexLocker lock(&mutex_);
    hardware_ = hardware;
}

HardwareProfile ModelHardwareAdapter::current_hardware() {
    if (std::optional<HardwareProfile> known = hardware()) return *known;
    // Measured without the lock held: the card query may take seconds.
    const HardwareProfile measured = HardwareProfile::detect();
    QMutexLocker lock(&mutex_);
    // Another thread may have stored a profile while this one was measuring; the first stored
    // profile is kept.
    if (!hardware_) hardware_ = measured;
    return *hardware_;
}

AdapterAssessment ModelHardwareAdapter::assess(const LocalAIModel& model) {
    const HardwareProfile hw = current_hardware();
    const double billions = model.parameter_billions();
    AdapterAssessment a;

    qint64 size = model_size(model, billions);
    if (size <= 0) {
        size = UNKNOWN_MODEL_SIZE;
        a.reason = QStringLiteral("模型大小未知，先採保守值");
    } else {
        a.reason = QStringLiteral("模型約 ") + text::round_half_even(double(size) / double(GIB), 1) + QStringLiteral(" GB");
    }
    a.model_size_bytes = size;

    // RAM beyond the system reserve plus free video memory. RAM below the reserve counts as 0
    // rather than as a negative amount.
    const qint64 free_room = std::max<qint64>(0, hw.available_ram_bytes - SYSTEM_RESERVE) + hw.gpu_vram_free_bytes;
    const double need = double(size);
    // The tests run in order: video memory alone with 15% to spare, then all free room with 20% to
    // spare, otherwise the model is marked as short of resources.
    if (double(hw.gpu_vram_free_bytes) >= 1.15 * need) {
        a.execution_mode = QStringLiteral("顯示卡優先");
    } else if (double(free_room) >= 1.2 * need) {
        a.execution_mode = hw.gpu_vram_free_bytes > 0 ? QStringLiteral("顯示卡＋記憶體混合") : QStringLiteral("CPU＋記憶體");
    } else {
        a.execution_mode = QStringLiteral("資源可能不足");
    }

    // Headroom is what remains after the model plus 15%. For example, 16 GIB of free room and a 4
    // GIB model leave 16 − 4.6 = 11.4 GIB, which gives 16384.
    int context = context_for_headroom(std::trunc(double(free_room) - 1.15 * need));
    if (model.context_length > 0) context = int(std::min<qint64>(context, model.context_length));
    // The model's own context length lowers the tier, but the 4096 floor is applied last.
    a.max_context = std::max(context, MIN_CONTEXT);

    a.profile_key = a.max_context >= 32768 ? QStringLiteral("high")
                    : a.max_context >= 16384 ? QStringLiteral("medium")
                                             : QStringLiteral("low");
    a.profile_label = PROFILE_LABELS.value(a.profile_key);
    // An unknown parameter count of 0 takes the 600-second branch.
    a.timeout = billions >= 20 ? 1200 : billions >= 10 ? 900 : 600;

    // The resource warning takes precedence over the context warning, and at most one of them is
    // set.
    if (double(free_room) < 1.05 * need) {
        a.warning = LOW_RESOURCES;
    } else if (a.max_context <= MIN_CONTEXT) {
        a.warning = CONTEXT_LIMITED;
    }
    return a;
}

AdaptedOptions ModelHardwareAdapter::adapt_options(const LocalAIModel& model, const GenerationOptions& options) {
    AdaptedOptions result{options, assess(model)};
    GenerationOptions& fitted = result.options;
    const AdapterAssessment& a = result.assessment;
    // A value of 0 means not given. For example, num_ctx 0 becomes 16384, is raised to at least
    // 1024 and is then capped at max_context, so with max_context 8192 the call gets 8192.
    fitted.num_ctx = std::min(std::max(options.num_ctx != 0 ? options.num_ctx : 16384, 1024), a.max_context);
    fitted.num_predict = std::min(std::max(options.num_predict != 0 ? options.num_predict : 2400, 1),
                                  output_ceiling(a.profile_key));
    // The time-out is only ever raised: a requested 300 seconds against an assessed 900 gives 900.
    fitted.timeout = std::max(options.timeout, double(a.timeout));
    return result;
}
