#pragma once
// Runs one AI call and leaves its metadata in the book's call log: the task, the model, the time
// taken, the characters in and out, the kinds of book data and the engines behind the prompt,
// new facts that a creative answer introduces, and how the call ended. The prompt, the answer and
// API keys are never stored. Logging never changes the outcome of the call.
#include "app/ai_quality/ai_quality_record.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

class AIQualityRepository;

// A fact in a creative answer that the book's canon does not hold.
struct CanonIssue {
    QString category;
    QString name;
    QString evidence;    // a short excerpt of the answer around the match
    QString confidence;
};

// The optional named values of a logged call.
struct AIQualityCallInfo {
    QString task_type;               // empty: inferred from the prompt
    QString model_label;             // empty: the tracker's model-label callback, else "未知模型"
    QStringList evidence_sources;    // put before the kinds found in the prompt
    QStringList engines;             // put before the engines found in the prompt
};

class AIQualityTracker : public QObject {
    Q_OBJECT

public:
    // Scans a creative answer for new facts against the canon of the book at project_root;
    // requirement is the start of the prompt. Errors count as no candidates.
    using NewFactScanner =
        std::function<QList<CanonIssue>(const QString& project_root, const QString& requirement, const QString& answer)>;
    // Hides secrets the program knows (the API keys in memory) in a text before it is stored.
    using Redactor = std::function<QString(const QString&)>;

    static const QStringList CREATIVE_TASKS;
    static const QList<std::pair<QString, QString>> EVIDENCE_MARKERS;  // marker, label
    static const QList<std::pair<QString, QString>> ENGINE_MARKERS;    // marker, label

    AIQualityTracker(std::shared_ptr<AIQualityRepository> repository, const QString& project_root,
                     std::function<QString()> model_label_callback = {}, QObject* parent = nullptr);
    ~AIQualityTracker() override;

    const std::shared_ptr<AIQualityRepository>& repository() const { return repository_; }
    const QString& project_root() const { return project_root_; }

    // The default scanner finds nothing; the canon engine plugs in here.
    void set_new_fact_scanner(NewFactScanner scanner);
    // The default redactor returns the text unchanged; the provider manager plugs in its redact.
    void set_redactor(Redactor redactor);

    // Runs callback (which makes the call and returns the answer), logs it and returns the answer;
    // an error of the call is logged and then re-thrown unchanged.
    QString execute(const QString& prompt, const std::function<QString()>& callback, const AIQualityCallInfo& info = {});

    // The same for a call with another result: answer_getter turns the result into the answer
    // text. The result is returned unchanged; an error of the call or of the getter is re-thrown.
    template <typename Callback, typename AnswerGetter>
    std::invoke_result_t<Callback&> execute(const QString& prompt, Callback&& callback, const AIQualityCallInfo& info,
                                            AnswerGetter&& answer_getter) {
        std::optional<std::invoke_result_t<Callback&>> result;
        run_logged(prompt, info, [&]() -> QString {
            result.emplace(callback());
            return answer_getter(*result);
        });
        return std::move(*result);
    }

    static QString infer_task_type(const QString& prompt);
    // Labels in table order; a label can repeat when two of its markers stand in the prompt.
    static QStringList detect_evidence(const QString& prompt);
    static QStringList detect_engines(const QString& prompt);
    // Characters of book evidence in the prompt.
    static qint64 context_chars(const QString& prompt);
    // Hides the value after an API key word or the bearer scheme and cuts to 500 characters.
    static QString mask_error(const QString& text);

signals:
    // Emitted on the thread that made the call: receivers on the GUI thread connect queued.
    void record_added(const QString& record_id);

private:
    void run_logged(const QString& prompt, const AIQualityCallInfo& info, const std::function<QString()>& call);
    // Never throws: a record that cannot be built or stored is dropped.
    void record_call(const QString& prompt, const QString& task_type, const AIQualityCallInfo& info,
                     std::chrono::steady_clock::time_point started, const QString& answer,
                     const QList<CanonIssue>& issues, const QString& status, const QString& error) noexcept;
    QList<CanonIssue> scan_new_facts(const QString& task_type, const QString& prompt, const QString& answer) const;
    QString model_label(const QString& given) const;
    QString stored_error(const QString& error) const;

    std::shared_ptr<AIQualityRepository> repository_;
    QString project_root_;
    std::function<QString()> model_label_callback_;
    mutable std::mutex seams_lock_;
    NewFactScanner scanner_;
    Redactor redactor_;
};
