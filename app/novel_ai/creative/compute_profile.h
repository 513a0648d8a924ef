#pragma once
// One budget of a model call: the context window and output-token limit in tokens and the network
// time-out in seconds, with the label the author sees. Immutable.
#include <QList>
#include <QPair>
#include <QString>

struct ComputeProfile {
    QString key;    // "low", "medium" or "high"
    QString label;  // "低", "中" or "高"
    int num_ctx = 0;
    int num_predict = 0;
    int timeout = 0;

    bool operator==(const ComputeProfile& other) const = default;
};

// The compute picker of the AI pages, in its order: (label, key), "自動" choosing by the task.
inline const QList<QPair<QString, QString>> COMPUTE_CHOICES = {
    {QStringLiteral("自動"), QStringLiteral("auto")},
    {QStringLiteral("低"), QStringLiteral("low")},
    {QStringLiteral("中"), QStringLiteral("medium")},
    {QStringLiteral("高"), QStringLiteral("high")},
};
