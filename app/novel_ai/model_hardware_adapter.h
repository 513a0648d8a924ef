#pragma once
// Fits the context window, output limit and time-out of a local model call to the machine, by
// fixed rules, so that a model that barely fits still loads instead of failing.
#include "app/novel_ai/hardware_profile.h"
#include "app/novel_ai/local_ai_model_discovery.h"

#include <QMap>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

struct AdapterAssessment {
    QString profile_key;    // "low", "medium" or "high"
    QString profile_label;  // "低", "中" or "高"
    int max_context = 4096;  // safe context window in tokens
    int timeout = 600;       // minimum time-out in seconds
    QString execution_mode;  // "顯示卡優先", "顯示卡＋記憶體混合", "CPU＋記憶體" or "資源可能不足"
    QString reason;          // how the model size was obtained
    QString warning;         // empty when there is none
    qint64 model_size_bytes = 0;  // the size assessed (8 GB when it was unknown)

    // "建議算力：中｜安全 Context：16K｜執行方式：CPU＋記憶體。模型約 4.7 GB｜注意：…"
    QString summary() const;

    bool operator==(const AdapterAssessment&) const = default;
};

// The options of one generate call. A value of 0 means "not given".
struct GenerationOptions {
    int num_ctx = 0;
    int num_predict = 0;
    double timeout = 0;
    std::function<bool()> cancel_check;  // passed on unchanged
};

struct AdaptedOptions {
    GenerationOptions options;
    AdapterAssessment assessment;
};

class ModelHardwareAdapter {
public:
    static inline const QMap<QString, QString> PROFILE_LABELS = {
        {QStringLiteral("low"), QStringLiteral("低")},
        {QStringLiteral("medium"), QStringLiteral("中")},
        {QStringLiteral("high"), QStringLiteral("高")},
    };

    explicit ModelHardwareAdapter(std::optional<HardwareProfile> hardware = std::nullopt);

    // The profile in use; replaced whole, so a call on another thread sees the old or the new one.
    std::optional<HardwareProfile> hardware() const;
    void set_hardware(const std::optional<HardwareProfile>& hardware);

    // Measures the machine first when no profile is set yet, and keeps that profile.
    AdapterAssessment assess(const LocalAIModel& model);
    // The options fitted to the assessment: num_ctx and num_predict only ever lowered to what the
    // machine carries (16384 and 2400 when not given), the time-out only ever raised.
    AdaptedOptions adapt_options(const LocalAIModel& model, const GenerationOptions& options);

private:
    HardwareProfile current_hardware();

    mutable QMutex mutex_;
    std::optional<HardwareProfile> hardware_;
};
