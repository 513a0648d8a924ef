#pragma once
// A small local model that compresses the rule-built book context before a writing call, and a
// speed test that says whether doing so pays off.
//
// It talks to an Ollama server itself (the model list, then generation through an
// OllamaNovelProvider on the same server), not through the shared provider: its calls are neither
// written to the AI call log nor fitted to the hardware. It never downloads a model and never
// falls back to another one: a model that is not installed is an error, raised before anything is
// generated. Both of its requests keep the endpoint rule of the AI settings (HTTPS, or plain HTTP
// on this machine), so the evidence packet never travels to an address the settings would refuse.
//
// Threads: runs in the worker thread of the caller's job; it holds nothing besides its endpoint
// and its clock.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// One speed test. Immutable.
struct OrganizerBenchmarkResult {
    QString model;
    double rules_seconds = 0.0;
    qint64 rules_chars = 0;  // code points of the rule context, white space included
    double model_load_seconds = 0.0;
    double small_seconds = 0.0;
    qint64 small_chars = 0;            // code points of the trimmed compressed text
    double switch_back_seconds = 0.0;  // 0.0 when the main model was not warmed up again
    QString recommended_mode;          // "small" or "rules"

    // How much shorter the compressed text is, in whole percent (halves to even), never below 0;
    // 0 when the rule context is empty.
    qint64 reduction_percent() const;
    // The report the workflow page shows.
    QString summary() const;
};

class SmallModelContextOrganizer {
public:
    static inline const QString DEFAULT_ENDPOINT = QStringLiteral("http://127.0.0.1:11434/api/generate");
    static constexpr double DEFAULT_LIST_TIMEOUT = 5.0;
    // The compression call, whatever the length of the context.
    static constexpr int ORGANIZE_NUM_CTX = 8192;
    static constexpr int ORGANIZE_NUM_PREDICT = 1500;
    static constexpr double ORGANIZE_TIMEOUT = 420.0;
    // The warm-up calls that load a model.
    static constexpr int WARM_UP_NUM_CTX = 1024;
    static constexpr int WARM_UP_NUM_PREDICT = 8;
    static constexpr double WARM_UP_TIMEOUT = 300.0;
    static inline const QString WARM_UP_PROMPT = QStringLiteral("只回答 READY");
    // The small model is recommended when it cuts at least this share of the context...
    static constexpr int MIN_REDUCTION_PERCENT = 30;
    // ...and its load, compression and the main model's reload take at most this long together.
    static constexpr double MAX_EXTRA_SECONDS = 30.0;

    static inline const QString MODE_SMALL = QStringLiteral("small");
    static inline const QString MODE_RULES = QStringLiteral("rules");

    // Seconds on a monotonic clock; only differences between two readings are used.
    using Clock = std::function<double()>;

    // An endpoint that is empty after trimming takes DEFAULT_ENDPOINT; any other is kept trimmed and
    // checked when a request is about to be sent. An empty clock uses the steady system clock.
    explicit SmallModelContextOrganizer(const QString& endpoint = QString(), Clock clock = {});

    const QString& endpoint() const { return endpoint_; }

    // The names of the installed models, in the server's order. ValueError (the settings' words)
    // for an endpoint the endpoint rule refuses, before anything is sent; RuntimeError
    // "無法讀取 Ollama 模型清單，請確認 Ollama 已啟動" when the server cannot be reached or answers
    // nothing in time; RuntimeError "Ollama 模型清單無法讀取：" + the reason for every other failure.
    QStringList installed_models(double timeout = DEFAULT_LIST_TIMEOUT) const;

    // The trimmed name when exactly that model is installed. ValueError for an empty name,
    // RuntimeError naming the installed models (or "無") when it is not installed.
    QString ensure_installed(const QString& model) const;

    // The context compressed by the small model. Checks the model first (one model-list request);
    // errors of the generation call pass unchanged.
    QString organize(const QString& context, const QString& request, const QString& model,
                     const std::function<bool()>& cancel_check = {}) const;

    // The speed test on a book: the rule context's build time, the small model's load and
    // compression times, the main model's reload time, and the recommendation. Makes two or three
    // generation calls and one or two model-list requests; every error passes and no result is
    // given.
    OrganizerBenchmarkResult benchmark(const QString& project_root, const QString& request,
                                       const QString& selected_chapter_id, const QString& model,
                                       const QString& main_model = QString(), const QString& compute = QStringLiteral("medium"),
                                       const std::function<bool()>& cancel_check = {}) const;

    // Whether a compressed text of `small_chars` out of `rules_chars` and the given extra seconds
    // make the small model worth its wait: "small" or "rules".
    static QString recommend(qint64 rules_chars, qint64 small_chars, double extra_seconds);

private:
    QString checked_endpoint() const;
    QString generate(const QString& model, const QString& prompt, int num_ctx, int num_predict, double timeout,
                     const std::function<bool()>& cancel_check) const;
    // Runs `call` and gives the seconds it took on the clock.
    double timed(const std::function<void()>& call) const;

    QString endpoint_;
    Clock clock_;
};
