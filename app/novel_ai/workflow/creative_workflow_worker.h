#pragma once
// One AI step of the staged chapter workflow page as a background job: the page hands it an action
// name and a job that already holds copies of everything it needs (taken on the GUI thread when the
// step started), and gets back exactly one of `result_ready`, `error_occurred` or
// `generation_cancelled`, then the job's `ended`. A stop asked for before the outcome arrives wins:
// a result or error that comes after it is dropped and `generation_cancelled` is sent instead, so a
// step whose provider swallowed the stop (the supervisor's scoring turns a failed call into
// warnings) still ends as a stop.
#include "app/common/background_job.h"
#include "app/novel_ai/creative/small_model_context_organizer.h"
#include "app/novel_ai/workflow/chapter_plan.h"
#include "app/novel_ai/workflow/engine_supervisor.h"
#include "app/novel_ai/workflow/literary_revision_engine.h"
#include "app/novel_ai/workflow/scene_draft.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

Q_DECLARE_METATYPE(ChapterPlan)
Q_DECLARE_METATYPE(SceneDraft)
Q_DECLARE_METATYPE(LiteraryRevisionResult)
Q_DECLARE_METATYPE(EngineSupervisionReport)
Q_DECLARE_METATYPE(TargetedRepairResult)
Q_DECLARE_METATYPE(OrganizerBenchmarkResult)

class CreativeWorkflowWorker : public BackgroundJob {
    Q_OBJECT
public:
    static inline const QString BENCHMARK = QStringLiteral("benchmark");
    static inline const QString PLANNING = QStringLiteral("planning");
    static inline const QString SCENE = QStringLiteral("scene");
    static inline const QString POLISH = QStringLiteral("polish");
    static inline const QString SUPERVISE = QStringLiteral("supervise");
    static inline const QString REPAIR_ENGINES = QStringLiteral("repair_engines");

    // The step's work: given the cancel check, its result.
    using Job = std::function<QVariant(const std::function<bool()>& cancel_check)>;

    CreativeWorkflowWorker(QString action, Job job, QObject* parent = nullptr);

    // Starts the job; false while it runs.
    bool start();
    const QString& action() const { return action_; }

signals:
    void result_ready(const QString& action, const QVariant& result);
    void error_occurred(const QString& message);
    void generation_cancelled();

private:
    const QString action_;
    const Job job_;
};
