/*
 * Checks a model against the server's list, then makes each generation call through a fresh
 * OllamaNovelProvider at the validated endpoint. organize puts a compression instruction and the
 * request before the rule context. benchmark times the rule-context build, a warm-up of the small
 * model, the compression and, when it applies, a re-warm of the main model, all on the injected
 * clock. It then gives the character counts and summed extra seconds to recommend.
 * OrganizerBenchmarkResult derives the reduction percent and the report text from those figures.
 */
#include "app/novel_ai/creative/small_model_context_organizer.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/context/ai_task_orchestrator.h"
#include "app/novel_ai/context/novel_context_builder.h"
#include "app/novel_ai/ollama_model_list.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/novel_ai/openai_compatible_provider.h"

#include <algorithm>
#include <chrono>

namespace {

// Raised when the compressed text is empty after trimming.
const QString NO_SMALL_ANSWER = QStringLiteral("小模型沒有產生可用的整理結果");

// Used by organize: the request follows it, then a heading and the context.
const QString ORGANIZE_PROMPT_HEAD = QStringLiteral(
    "你是小說資料整理器，不負責創作。\n"
    "請把規則引擎證據包壓縮成更短的結構化資料，保留每一個數字、角色狀態、地點、能力限制、前章事件、伏筆與禁止衝突，不可新增任何事實。\n"
    "使用繁體中文，直接輸出整理後證據包，不要解釋。\n\n【任務】\n");
// Used by benchmark: the request follows 【任務】 directly, then a blank line and the context with no
// heading.
const QString BENCHMARK_PROMPT_HEAD = QStringLiteral(
    "你是小說資料整理器。只保留與任務直接相關的事實、數字、狀態、限制、伏筆和前章事件；不可新增事實。使用繁體中文。\n\n【任務】");

// Seconds since the steady clock's epoch; only differences between readings mean anything.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

qint64 OrganizerBenchmarkResult::reduction_percent() const {
    // Zero rules_chars would divide by zero, and a text no shorter would give a negative figure,
    // so both give 0.
    if (rules_chars <= 0 || small_chars >= rules_chars) return 0;
    // 100 × (rules − small) / rules, rounded half to even in whole numbers: no float can put a
    // half on the wrong side.
    const qint64 numerator = 100 * (rules_chars - small_chars);
    // For rules 1000 and small 695: 30500 / 1000 = 30 rest 500, twice the rest equals 1000 and 30
    // is even, so 30. Small 685 gives 31 rest 500, odd, so 32. Rules 3 and small 1 give 66 rest 2,
    // twice 4 > 3, so 67.
    const qint64 quotient = numerator / rules_chars;
    const qint64 twice_rest = 2 * (numerator % rules_chars);
    if (twice_rest > rules_chars || (twice_rest == rules_chars && quotient % 2 == 1)) return quotient + 1;
    return quotient;
}

QString OrganizerBenchmarkResult::summary() const {
    // The model is named only when the small mode is recommended.
    const QString advice = recommended_mode == SmallModelContextOrganizer::MODE_SMALL
                               ? QStringLiteral("小模型 ") + model
                               : QStringLiteral("規則引擎");
    return QStringList{
        QStringLiteral("【Context 整理速度實測】"),
        QStringLiteral("規則引擎：") + text::round_half_even(rules_seconds, 3) + QStringLiteral(" 秒｜") +
            text::with_thousands(rules_chars) + QStringLiteral(" 字"),
        QStringLiteral("小模型載入／切換：") + text::round_half_even(model_load_seconds, 2) + QStringLiteral(" 秒"),
        QStringLiteral("小模型整理：") + text::round_half_even(small_seconds, 2) + QStringLiteral(" 秒｜") +
            text::with_thousands(small_chars) + QStringLiteral(" 字"),
        QStringLiteral("切回主要模型：") + text::round_half_even(switch_back_seconds, 2) + QStringLiteral(" 秒"),
        QStringLiteral("Context 再縮減：") + QString::number(reduction_percent()) + QStringLiteral("%"),
        QStringLiteral("自動建議：") + advice,
        QString(),
        QStringLiteral("判斷原則：只有小模型能明顯縮短 Context，且額外等待時間合理時才採用；否則保留規則引擎。"),
    }.join(QLatin1Char('\n'));
}

// The endpoint is trimmed, and an empty one takes the default; an empty clock becomes
// steady_seconds.
SmallModelContextOrganizer::SmallModelContextOrganizer(const QString& endpoint, Clock clock)
    : endpoint_(text::trimmed(endpoint)), clock_(std::move(clock)) {
    if (endpoint_.isEmpty()) endpoint_ = DEFAULT_ENDPOINT;
    if (!clock_) clock_ = steady_seconds;
}

QString SmallModelContextOrganizer::checked_endpoint() const {
    // Validated on every request, so a refused endpoint shows up at the first call, not at
    // construction.
    return OpenAICompatibleProvider::validate_endpoint(endpoint_);
}

QStringList SmallModelContextOrganizer::installed_models(double timeout) const {
    return ollama_model_list::fetch(checked_endpoint(), timeout);
}

QString SmallModelContextOrganizer::ensure_installed(const QString& model) const {
    const QString name = text::trimmed(model);
    if (name.isEmpty()) throw ValueError(QStringLiteral("請輸入已安裝的 3B～7B Ollama 模型名稱"));
    // Uses the default list timeout of five seconds.
    const QStringList installed = installed_models();
    // An exact string match: no prefix or tag matching.
    if (installed.contains(name)) return name;
    throw RuntimeError(QStringLiteral("找不到小模型 ") + name + QStringLiteral("。目前已安裝：") +
                       (installed.isEmpty() ? QStringLiteral("無") : installed.join(QStringLiteral("、"))) +
                       QStringLiteral("。Solvane 不會自動下載模型。"));
}

QString SmallModelContextOrganizer::generate(const QString& model, const QString& prompt, int num_ctx, int num_predict,
                                             double timeout, const std::function<bool()>& cancel_check) const {
    // A new provider for each call; nothing is kept between calls.
    OllamaNovelProvider provider(model, checked_endpoint());
    return provider.generate(prompt, num_ctx, num_predict, timeout, cancel_check);
}

double SmallModelContextOrganizer::timed(const std::function<void()>& call) const {
    // If call throws, the exception passes and no duration is given.
    const double started = clock_();
    call();
    return clock_() - started;
}

QString SmallModelContextOrganizer::organize(const QString& context, const QString& request, const QString& model,
                                             const std::function<bool()>& cancel_check) const {
    // Throws before the prompt is built when the model is missing or the name is blank.
    const QString name = ensure_installed(model);
    const QString prompt = ORGANIZE_PROMPT_HEAD + request + QStringLiteral("\n\n【規則引擎證據包】\n") + context;
    return text::trimmed(
        generate(name, prompt, ORGANIZE_NUM_CTX, ORGANIZE_NUM_PREDICT, ORGANIZE_TIMEOUT, cancel_check));
}

QString SmallModelContextOrganizer::recommend(qint64 rules_chars, qint64 small_chars, double extra_seconds) {
    // A reduction of at least 30 % in whole characters: small ≤ 0.7 × rules, compared exactly.
    const qint64 rules = std::max<qint64>(rules_chars, 1);
    const bool shorter = small_chars * 100 <= rules * (100 - MIN_REDUCTION_PERCENT);
    return shorter && extra_seconds <= MAX_EXTRA_SECONDS ? MODE_SMALL : MODE_RULES;
}

OrganizerBenchmarkResult SmallModelContextOrganizer::benchmark(const QString& project_root, const QString& request,
                                                               const QString& selected_chapter_id, const QString& model,
                                                               const QString& main_model, const QString& compute,
                                                               const std::function<bool()>& cancel_check) const {
    OrganizerBenchmarkResult result;
    result.model = ensure_installed(model);

    QString rule_context;
    // A fresh builder and orchestrator are made inside the timing, so their construction counts.
    // The mode is always "continue".
    result.rules_seconds = timed([&] {
        const NovelContextBuilder builder(project_root);
        AITaskOrchestrator orchestrator;
        rule_context =
            orchestrator.build_context(builder, request, QStringLiteral("continue"), selected_chapter_id, compute).first;
    });
    result.rules_chars = text::length(rule_context);

    const auto warm_up = [&](const QString& name) {
        return timed([&] {
            generate(name, WARM_UP_PROMPT, WARM_UP_NUM_CTX, WARM_UP_NUM_PREDICT, WARM_UP_TIMEOUT, cancel_check);
        });
    };
    // The warm-up loads the model first, so small_seconds measures compression rather than
    // loading.
    result.model_load_seconds = warm_up(result.model);

    QString compressed;
    result.small_seconds = timed([&] {
        compressed = text::trimmed(generate(result.model, BENCHMARK_PROMPT_HEAD + request + QStringLiteral("\n\n") + rule_context,
                                            ORGANIZE_NUM_CTX, ORGANIZE_NUM_PREDICT, ORGANIZE_TIMEOUT, cancel_check));
    });
    // An empty answer ends the test with an error, so no result is given.
    if (compressed.isEmpty()) throw RuntimeError(NO_SMALL_ANSWER);
    result.small_chars = text::length(compressed);

    const QString main = text::trimmed(main_model);
    // Skipped when the main name is empty, equals the small model or is not installed;
    // switch_back_seconds then stays 0.0. This is the second model-list request.
    if (!main.isEmpty() && main != result.model && installed_models().contains(main))
        result.switch_back_seconds = warm_up(main);

    // The extra time leaves out rules_seconds, since the rule context is built either way.
    result.recommended_mode = recommend(result.rules_chars, result.small_chars,
                                        result.model_load_seconds + result.small_seconds + result.switch_back_seconds);
    return result;
}
