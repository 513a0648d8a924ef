/*
 * Wraps each AI call so that its metadata lands in the call log whatever the outcome. run_logged
 * infers the task type when none is given, times the call, and on success lets the injected
 * new-fact scanner check creative answers. record_call then builds the record from prompt markers,
 * lengths and timing, appends it to the repository and emits record_added. Failures and
 * cancellations are logged and rethrown, while any failure of the logging itself is swallowed. The
 * scanner and redactor may be replaced from another thread, so every use takes a copy under
 * seams_lock_.
 */
#include "app/ai_quality/ai_quality_tracker.h"

#include "app/ai_quality/ai_quality_repository.h"
#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

// Stored error texts are cut to this length after masking.
constexpr int MAX_ERROR_CHARS = 500;
// Only this many leading characters of the prompt are handed to the new-fact scanner.
constexpr int REQUIREMENT_CHARS = 4000;
// The scanner's candidates beyond this count are dropped before logging.
constexpr int MAX_CANON_ISSUES = 50;

const QString DONE = QStringLiteral("完成");
const QString TO_CONFIRM = QStringLiteral("待確認");
const QString FAILED = QStringLiteral("失敗");
const QString CANCELLED = QStringLiteral("已取消");

struct TaskRule {
    QStringList words;
    QString label;
};

// The first rule with a word in the prompt names the task; prompts keep these words as they
// stand so that the same prompt always gets the same label.
const QList<TaskRule>& task_rules() {
    // A prompt containing both 改寫 and 場景 gets 改寫／潤稿, because the rewrite rule comes first.
    static const QList<TaskRule> rules = {
        {{QStringLiteral("一致性"), QStringLiteral("檢查衝突"), QStringLiteral("小說除錯")}, QStringLiteral("一致性檢查")},
        {{QStringLiteral("分析分類"), QStringLiteral("文章分析"), QStringLiteral("事件抽取")}, QStringLiteral("文章分析")},
        {{QStringLiteral("潤稿"), QStringLiteral("改寫"), QStringLiteral("精修")}, QStringLiteral("改寫／潤稿")},
        {{QStringLiteral("續寫"), QStringLiteral("承接上章")}, QStringLiteral("續寫")},
        {{QStringLiteral("場景"), QStringLiteral("Scene")}, QStringLiteral("場景寫作")},
        {{QStringLiteral("章節草稿"), QStringLiteral("小說正文"), QStringLiteral("寫作前正典鎖定")}, QStringLiteral("正文創作")},
        {{QStringLiteral("大綱"), QStringLiteral("規劃"), QStringLiteral("Planning")}, QStringLiteral("規劃")},
        {{QStringLiteral("研究"), QStringLiteral("查核")}, QStringLiteral("研究討論")},
        {{QStringLiteral("人物架構"), QStringLiteral("物品架構"), QStringLiteral("勢力架構"), QStringLiteral("地區架構")},
         QStringLiteral("資料提案")},
    };
    return rules;
}

QStringList labels_of_markers(const QString& prompt, const QList<std::pair<QString, QString>>& markers) {
    QStringList labels;
    // Labels come in marker order and may repeat when two markers share a label, as 必要人物 and 人物資料
    // do; merged_unique removes the repeat.
    for (const auto& [marker, label] : markers)
        if (prompt.contains(marker)) labels.append(label);
    return labels;
}

// The given entries, then the detected ones; blanks and repeats dropped, first occurrence kept.
QStringList merged_unique(const QStringList& given, const QStringList& detected) {
    QStringList out;
    for (const QString& item : given + detected)
        if (!text::trimmed(item).isEmpty() && !out.contains(item)) out.append(item);
    return out;
}

// The value after an API key word or the bearer scheme name becomes "=[已隱藏]".
QString hide_key_values(const QString& text) {
    // Masks e.g. "api_key: xyz" to "api_key=[已隱藏]" and "Bearer xyz" to "Bearer=[已隱藏]", keeping the
    // matched word in its own case.
    static const QRegularExpression pattern(QStringLiteral("(api[_\\- ]?key|bearer)\\s*[:= ]\\s*\\S+"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::UseUnicodePropertiesOption);
    QString masked = text;
    return masked.replace(pattern, QStringLiteral("\\1=[已隱藏]"));
}

}  // namespace

// Only these task types are scanned for new facts, and the labels must match those in task_rules.
const QStringList AIQualityTracker::CREATIVE_TASKS = {
    QStringLiteral("續寫"), QStringLiteral("場景寫作"), QStringLiteral("正文創作"), QStringLiteral("改寫／潤稿")};

const QList<std::pair<QString, QString>> AIQualityTracker::EVIDENCE_MARKERS = {
    {QStringLiteral("正典鎖定"), QStringLiteral("正典人物／設定")},
    {QStringLiteral("必要人物"), QStringLiteral("人物資料")},
    {QStringLiteral("人物資料"), QStringLiteral("人物資料")},
    {QStringLiteral("世界設定"), QStringLiteral("世界觀／物品")},
    {QStringLiteral("地圖"), QStringLiteral("地圖／地點")},
    {QStringLiteral("人物關係"), QStringLiteral("人物關係")},
    {QStringLiteral("上一章"), QStringLiteral("上一章／事件索引")},
    {QStringLiteral("目前選取章節"), QStringLiteral("目前章節")},
    {QStringLiteral("伏筆"), QStringLiteral("伏筆資料")},
    {QStringLiteral("文風"), QStringLiteral("文風資料庫")},
    {QStringLiteral("研究"), QStringLiteral("核准研究資料")},
    {QStringLiteral("時間線"), QStringLiteral("狀態／時間線")},
};

const QList<std::pair<QString, QString>> AIQualityTracker::ENGINE_MARKERS = {
    {QStringLiteral("智慧調度"), QStringLiteral("智慧調度引擎")},
    {QStringLiteral("證據包"), QStringLiteral("精簡證據包")},
    {QStringLiteral("正典鎖定"), QStringLiteral("正典鎖定引擎")},
    {QStringLiteral("Planning"), QStringLiteral("故事骨架引擎")},
    {QStringLiteral("場景"), QStringLiteral("場景寫作引擎")},
    {QStringLiteral("伏筆"), QStringLiteral("伏筆引擎")},
    {QStringLiteral("文風"), QStringLiteral("文風修整引擎")},
    {QStringLiteral("一致性"), QStringLiteral("一致性引擎")},
    {QStringLiteral("分析分類"), QStringLiteral("文章分析引擎")},
};

AIQualityTracker::AIQualityTracker(std::shared_ptr<AIQualityRepository> repository, const QString& project_root,
                                   std::function<QString()> model_label_callback, QObject* parent)
    : QObject(parent),
      repository_(std::move(repository)),
      project_root_(project_root),
      model_label_callback_(std::move(model_label_callback)) {}

AIQualityTracker::~AIQualityTracker() = default;

void AIQualityTracker::set_new_fact_scanner(NewFactScanner scanner) {
    std::lock_guard guard(seams_lock_);
    scanner_ = std::move(scanner);
}

void AIQualityTracker::set_redactor(Redactor redactor) {
    std::lock_guard guard(seams_lock_);
    redactor_ = std::move(redactor);
}

QString AIQualityTracker::execute(const QString& prompt, const std::function<QString()>& callback,
                                  const AIQualityCallInfo& info) {
    QString answer;
    // The answer is captured by reference so that it can be returned even though run_logged itself
    // returns nothing; an exception from callback passes through after logging.
    run_logged(prompt, info, [&]() -> QString {
        answer = callback();
        return answer;
    });
    return answer;
}

void AIQualityTracker::run_logged(const QString& prompt, const AIQualityCallInfo& info,
                                  const std::function<QString()>& call) {
    // The task type is settled before the clock starts, so inference is not part of the measured
    // duration.
    const QString task_type = info.task_type.isEmpty() ? infer_task_type(prompt) : info.task_type;
    const auto started = std::chrono::steady_clock::now();
    QString answer;
    try {
        answer = call();
    } catch (const GenerationCancelledError& error) {
        record_call(prompt, task_type, info, started, QString(), {}, CANCELLED, error.message());
        throw;
    } catch (const std::exception& error) {
        record_call(prompt, task_type, info, started, QString(), {}, FAILED, error_message(error));
        throw;
    } catch (...) {
        // An exception of unknown type is still logged as 失敗, with no error text, and rethrown
        // unchanged.
        record_call(prompt, task_type, info, started, QString(), {}, FAILED, QString());
        throw;
    }
    const QList<CanonIssue> issues = scan_new_facts(task_type, prompt, answer);
    // The status depends only on the scan: any candidate turns 完成 into 待確認. The scan runs before
    // the record is built, so its time is included in the duration.
    record_call(prompt, task_type, info, started, answer, issues, issues.isEmpty() ? DONE : TO_CONFIRM, QString());
}

QList<CanonIssue> AIQualityTracker::scan_new_facts(const QString& task_type, const QString& prompt,
                                                   const QString& answer) const {
    if (!CREATIVE_TASKS.contains(task_type) || text::trimmed(answer).isEmpty()) return {};
    NewFactScanner scanner;
    {
        std::lock_guard guard(seams_lock_);
        // The scanner is copied under the lock and called outside it, so a slow scan does not hold
        // up set_new_fact_scanner or stored_error.
        scanner = scanner_;
    }
    if (!scanner) return {};
    try {
        QList<CanonIssue> issues = scanner(project_root_, text::left(prompt, REQUIREMENT_CHARS), answer);
        if (issues.size() > MAX_CANON_ISSUES) issues.resize(MAX_CANON_ISSUES);
        return issues;
    } catch (...) {
        // The canon cannot be read right now: the call is logged without candidates.
        return {};
    }
}

QString AIQualityTracker::model_label(const QString& given) const {
    QString label = text::trimmed(given);
    // The callback is asked only when no label was given; an exception from it is treated like an
    // empty label.
    if (label.isEmpty() && model_label_callback_) {
        try {
            label = text::trimmed(model_label_callback_());
        } catch (...) {
            label.clear();
        }
    }
    return label.isEmpty() ? QStringLiteral("未知模型") : label;
}

QString AIQualityTracker::stored_error(const QString& error) const {
    Redactor redactor;
    {
        std::lock_guard guard(seams_lock_);
        redactor = redactor_;
    }
    // The word pattern misses keys that a server quotes in its own words, so the keys the program
    // knows are replaced as well, before the text is cut (a cut key would escape the redactor).
    const QString masked = hide_key_values(error);
    return text::left(redactor ? redactor(masked) : masked, MAX_ERROR_CHARS);
}

// Applies the same word masking and length cut as stored_error, without the injected redactor.
QString AIQualityTracker::mask_error(const QString& error) { return text::left(hide_key_values(error), MAX_ERROR_CHARS); }

void AIQualityTracker::record_call(const QString& prompt, const QString& task_type, const AIQualityCallInfo& info,
                                   std::chrono::steady_clock::time_point started, const QString& answer,
                                   const QList<CanonIssue>& issues, const QString& status,
                                   const QString& error) noexcept {
    // Logging must never turn the call's own outcome into another one: whatever fails here
    // (the store above all) only loses this record.
    try {
        AIQualityRecord::Fields f;
        f.task_type = task_type;
        f.evidence_sources = merged_unique(info.evidence_sources, detect_evidence(prompt));
        f.engines = merged_unique(info.engines, detect_engines(prompt));
        // A prompt with no engine marker and no given engines still records the plain model as its
        // engine.
        if (f.engines.isEmpty()) f.engines = {QStringLiteral("AI 模型")};
        f.model_label = model_label(info.model_label);
        f.status = status;
        // An empty error stays empty, so successful calls carry no error text.
        f.error = error.isEmpty() ? QString() : stored_error(error);
        for (const CanonIssue& issue : issues)
            f.canon_issues.append(
                AIQualityRecord::canon_issue(issue.category, issue.name, issue.evidence, issue.confidence));
        f.input_chars = text::length(prompt);
        f.context_chars = context_chars(prompt);
        f.output_chars = text::length(answer);
        f.record_id = new_id();
        f.created_at = local_iso_with_offset();
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
        // Elapsed time in fractional milliseconds is rounded to the nearest whole millisecond
        // under the current rounding mode and clamped at 0; e.g. 1234.4 ms gives 1234.
        f.duration_ms = std::max<qint64>(0, static_cast<qint64>(std::nearbyint(elapsed.count())));
        const AIQualityRecord record(std::move(f));
        // record_added is emitted only after a successful append, on the calling thread, which may
        // be a worker; the panel queues its refresh for that reason.
        repository_->append(record);
        emit record_added(record.record_id());
    } catch (...) {
    }
}

QString AIQualityTracker::infer_task_type(const QString& prompt) {
    for (const TaskRule& rule : task_rules())
        for (const QString& word : rule.words)
            if (prompt.contains(word)) return rule.label;
    // This is the same default that AIQualityRecord::from_dict fills in for a missing task type.
    return QStringLiteral("AI 協助");
}

QStringList AIQualityTracker::detect_evidence(const QString& prompt) { return labels_of_markers(prompt, EVIDENCE_MARKERS); }

QStringList AIQualityTracker::detect_engines(const QString& prompt) { return labels_of_markers(prompt, ENGINE_MARKERS); }

qint64 AIQualityTracker::context_chars(const QString& prompt) {
    // The evidence packet's status line, e.g. "證據包 12,345 字"; a run of commas alone is no number.
    static const QRegularExpression status_line(QStringLiteral("證據包\\s*([0-9,]*[0-9][0-9,]*)\\s*字"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    // The status line wins over the marker: e.g. "證據包 12,345 字" gives 12345.
    const QRegularExpressionMatch match = status_line.match(prompt);
    if (match.hasMatch()) {
        bool ok = false;
        const qint64 number = match.captured(1).remove(QLatin1Char(',')).toLongLong(&ok);
        // A number too large for qint64 fails the conversion and is reported as the largest qint64
        // value instead.
        return ok ? number : std::numeric_limits<qint64>::max();
    }
    const QString marker = QStringLiteral("【本章必要資料／證據包】");
    const qsizetype at = prompt.indexOf(marker);
    // Without a status line, the length of everything after the marker counts as context; with
    // neither, the result is 0.
    if (at >= 0) return text::length(prompt.mid(at + marker.size()));
    return 0;
}

#include "moc_ai_quality_tracker.cpp"
