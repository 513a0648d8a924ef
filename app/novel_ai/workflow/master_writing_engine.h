#pragma once
// Decides by rules which of the 23 writing sub-engines are active for a chapter plan, a scene or a
// revision pass, and renders them as the block that the planning, scene, supplement and revision
// prompts carry. No model call.
#include "app/novel_ai/workflow/engine_division_engine.h"

#include <QList>
#include <QString>
#include <QStringList>

struct CanonicalLock;
class ChapterPlan;
class ScenePlan;

// One active sub-engine with its share of its layer. Immutable.
struct EngineActivation {
    QString key;
    QString label;
    QString layer;  // "system" or "ai"
    int priority = 0;
    QString reason;
    QString instruction;
    int ratio = 0;  // percent of its layer

    // "- P100｜label｜程式／規則｜資料權重 27%", "  啟用原因：…", "  任務：…".
    QString to_text() const;

    bool operator==(const EngineActivation& other) const = default;
};

// The active sub-engines of one stage, by priority (highest first) and then label in code-point
// order. Immutable.
struct EngineRoutingResult {
    QString stage;  // "planning", "writing" or "revision"
    QList<EngineActivation> activations;

    QStringList names() const;
    QStringList system_names() const;
    QStringList ai_names() const;
    // The prompt block "【小說總引擎動態調度】" with every activation.
    QString packet() const;
    // The two lines of shares, "系統資料分工（合計100%）：…" and "AI創作分工（合計100%）：…".
    QString summary() const;
};

class MasterWritingEngine {
public:
    static const QList<EngineDefinition> DEFINITIONS;
    static const QStringList DUNGEON_WORDS;
    static const QStringList ACTION_WORDS;
    static const QStringList ITEM_WORDS;
    static const QStringList SKILL_WORDS;
    static const QStringList INNER_WORDS;

    // The routing of a whole-chapter plan (stage planning).
    EngineRoutingResult route_plan(const QString& requirement = QString(), const CanonicalLock* canonical_lock = nullptr) const;
    // The routing of one scene of a plan; reads the plan's requirement, objective, hook and scene
    // count and the scene's number, location, characters, emotion, conflict and foreshadows.
    EngineRoutingResult route_scene(const ChapterPlan& plan, const ScenePlan& scene,
                                    const QString& stage = QStringLiteral("writing")) const;

    const EngineDivisionEngine& division() const { return division_; }

private:
    EngineRoutingResult build(const QStringList& keys, const QString& stage, const QString& reason) const;

    EngineDivisionEngine division_;
};
