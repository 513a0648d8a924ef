#pragma once
// Gives every active writing sub-engine an integer percentage share, so that the shares of each
// layer (program rules, AI judgement) sum to exactly 100. Pure rules, no model.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// One writing sub-engine: its label, layer ("system" or "ai"), priority and task.
struct EngineDefinition {
    QString key;
    QString label;
    QString layer;
    int priority = 0;
    QString instruction;
};

class EngineDivisionEngine {
public:
    using Weights = QList<QPair<QString, double>>;

    static inline const QString SYSTEM_LAYER = QStringLiteral("system");
    static inline const QString AI_LAYER = QStringLiteral("ai");
    // Base weight of each key in its layer.
    static const Weights SYSTEM_WEIGHTS;
    static const Weights AI_WEIGHTS;
    // Per stage ("planning", "writing", "revision") the factors that differ from 1.
    static const QMap<QString, QMap<QString, double>> STAGE_MULTIPLIERS;
    // Raw weight of a key that its layer's table does not hold.
    static constexpr double MISSING_WEIGHT = 5;
    static constexpr double MIN_WEIGHT = 0.1;

    // Key -> integer percent. Repeated keys count once; a key that `definitions` does not hold has
    // no layer and gets no share; a layer without keys contributes nothing. Each layer's points
    // are shared by largest remainder: larger fraction first, then larger raw weight, then key in
    // code-point order.
    QMap<QString, int> allocate(const QStringList& keys, const QList<EngineDefinition>& definitions,
                                const QString& stage) const;
};
