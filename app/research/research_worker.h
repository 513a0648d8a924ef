#pragma once
// One web search as a background job: `results_ready` with the results, or `error_occurred` with
// the failure's Chinese message, then the job's `ended`. A search is not stopped by the author; only
// when its page goes away is the request abandoned.
#include "app/common/background_job.h"
#include "app/research/novel_research_service.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>

Q_DECLARE_METATYPE(QList<ResearchResult>)

class ResearchWorker : public BackgroundJob {
    Q_OBJECT
public:
    ResearchWorker(std::shared_ptr<const NovelResearchService> service, QString query, QString mode,
                   QObject* parent = nullptr);

    // Starts the search; false while it runs.
    bool start();

    const QString& query() const { return query_; }
    const QString& mode() const { return mode_; }

signals:
    void results_ready(const QList<ResearchResult>& results);
    void error_occurred(const QString& message);

private:
    const std::shared_ptr<const NovelResearchService> service_;
    const QString query_;
    const QString mode_;
};
