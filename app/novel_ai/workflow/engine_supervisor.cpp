/*
 * Checks a proposed chapter against its plan and canonical lock in two layers, then can ask the
 * provider to rewrite only what failed. supervise dedupes the chosen engine labels and runs
 * rule_checks: program checks for unknown canon facts per category, continuity, named
 * foreshadowing and length. It then prompts the provider for JSON scores on the AI-layer labels,
 * which read_scores turns into checks. Any error during scoring becomes a warning plus 60-point
 * warning checks, so scoring alone never fails a chapter. repair takes a report with failed checks
 * and builds a character window through repair_window. It rejects any answer outside that window,
 * then returns the answer wrapped in a new proposal with the fact scan and counts.
 */
#include "app/novel_ai/workflow/engine_supervisor.h"

#include "app/auto_writer/auto_writer_engine.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/ai_json.h"
#include "app/novel_ai/ai_json_values.h"
#include "app/novel_ai/creative/novel_engine.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/novel_ai/workflow/length_control_engine.h"
#include "app/novel_ai/workflow/literary_revision_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString SYSTEM_LAYER_KEY = QStringLiteral("system");
const QString AI_LAYER_KEY = QStringLiteral("ai");
const QString PASS = QStringLiteral("pass");
const QString WARNING = QStringLiteral("warning");
const QString FAIL = QStringLiteral("fail");
const QString LENGTH_KEY = QStringLiteral("length");
const QString MANUAL_CHECK = QStringLiteral("本項請人工確認，或稍後重新執行 AI 驗收。");

// Returns a pointer into the static definition list for the first entry with this key, or null
// when none matches.
const EngineDefinition* definition_of_key(const QString& key) {
    for (const EngineDefinition& definition : MasterWritingEngine::DEFINITIONS)
        if (definition.key == key) return &definition;
    return nullptr;
}

// Same lookup by display label; labels coming from the plan or caller are matched exactly.
const EngineDefinition* definition_of_label(const QString& label) {
    for (const EngineDefinition& definition : MasterWritingEngine::DEFINITIONS)
        if (definition.label == label) return &definition;
    return nullptr;
}

// Keeps the first occurrence of each value in its original order.
QStringList unique(const QStringList& values) {
    QStringList result;
    for (const QString& value : values)
        if (!result.contains(value)) result.append(value);
    return result;
}

// Code-point order keeps the prompt's criteria in the same order whatever the input order or
// locale.
void sort_code_points(QStringList& labels) {
    std::sort(labels.begin(), labels.end(),
              [](const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; });
}

// Uses the same thresholds the scoring prompt states: 75 is a pass, 55 is a warning and 49 is a
// fail.
QString status_of(int score) {
    return score >= 70 ? PASS : score >= 50 ? WARNING : FAIL;
}

// Every AI label at 60 and a warning: the scoring could not be used, which never fails a chapter.
QList<EngineCheck> held_checks(const QStringList& ai_labels, const QString& message, const QString& suggestion) {
    QList<EngineCheck> checks;
    for (const QString& label : ai_labels) {
        const EngineDefinition* definition = definition_of_label(label);
        // A label with no definition still gets a check, but with an empty key.
        checks.append({definition ? definition->key : QString(), label, AI_LAYER_KEY, 60, WARNING, message, suggestion});
    }
    return checks;
}

// ValueError and RuntimeError carry their message as a QString; any other exception falls back to
// what(), read as UTF-8.
QString error_text(const std::exception& error) {
    if (const auto* value = dynamic_cast<const ValueError*>(&error)) return value->message();
    if (const auto* runtime = dynamic_cast<const RuntimeError*>(&error)) return runtime->message();
    return QString::fromUtf8(error.what());
}

int rounded(double value) {
    // nearbyint follows the current rounding mode, which by default rounds halves to even, so 2.5
    // gives 2 and 3.5 gives 4.
    return int(std::nearbyint(value));
}

}  // namespace

QString EngineCheck::to_text() const {
    // Any status other than pass or warning is shown with the cross mark.
    const QString mark = status == PASS ? QStringLiteral("\u2705") : status == WARNING ? QStringLiteral("\u26A0") : QStringLiteral("\u274C");
    QString result = mark + QStringLiteral(" ") + label + QStringLiteral("｜") +
                     (layer == SYSTEM_LAYER_KEY ? QStringLiteral("程式規則") : QStringLiteral("AI語意")) + QStringLiteral("｜") +
                     QString::number(score) + QStringLiteral(" 分\n") + message;
    // The suggestion line is added only when there is a suggestion.
    if (!suggestion.isEmpty()) result += QStringLiteral("\n建議：") + suggestion;
    return result;
}

QList<EngineCheck> EngineSupervisionReport::failed_checks() const {
    QList<EngineCheck> failed;
    for (const EngineCheck& check : checks)
        if (check.status == FAIL) failed.append(check);
    return failed;
}

QString EngineSupervisionReport::to_text() const {
    // Any status that is neither pass nor warning is counted as a failure, matching failed_checks
    // only when statuses are limited to the three constants.
    int passes = 0, warned = 0, failures = 0;
    for (const EngineCheck& check : checks) {
        if (check.status == PASS) ++passes;
        else if (check.status == WARNING) ++warned;
        else ++failures;
    }
    QStringList lines = {QStringLiteral("【引擎監督器 V0.1】"),
                         QStringLiteral("驗收 %1 個項目｜通過 %2｜提醒 %3｜失敗 %4").arg(checks.size()).arg(passes).arg(warned).arg(failures),
                         QStringLiteral("規則能確定的項目由程式檢查；文學品質才交給 AI 評分。")};
    // Warnings come before the per-check blocks, and each check block is preceded by a blank line.
    for (const QString& warning : warnings) lines.append(QStringLiteral("提醒：") + warning);
    for (const EngineCheck& check : checks) {
        lines.append(QString());
        lines.append(check.to_text());
    }
    return lines.join(QStringLiteral("\n"));
}

QString TargetedRepairResult::summary() const {
    QStringList lines = {QStringLiteral("【失敗引擎局部修正】"), QStringLiteral("修正：") + repaired_engines.join(QStringLiteral("、")),
                         QStringLiteral("修正前 %1 字｜修正後 %2 字").arg(before_count).arg(after_count)};
    for (const QString& warning : warnings) lines.append(QStringLiteral("提醒：") + warning);
    return lines.join(QStringLiteral("\n"));
}

// The project root is stored as a cleaned absolute path, and a null provider is replaced by an
// Ollama provider.
EngineSupervisor::EngineSupervisor(const QString& project_root, const CanonicalLockEngine& canon_engine,
                                   std::shared_ptr<NovelProvider> provider)
    : project_root_(QDir::cleanPath(QFileInfo(project_root).absoluteFilePath())),
      canon_(canon_engine),
      provider_(provider ? std::move(provider) : std::make_shared<OllamaNovelProvider>()) {}

ComputeProfile EngineSupervisor::profile_for(const QString& compute) {
    const std::optional<ComputeProfile> chosen = NovelEngine::profile(compute);
    // An unknown compute name falls back to the "medium" profile.
    return chosen ? *chosen : *NovelEngine::profile(QStringLiteral("medium"));
}

QList<EngineCheck> EngineSupervisor::rule_checks(const QString& new_text, const ChapterPlan& plan, const CanonicalLock& lock,
                                                 const QStringList& labels, const QString& length_policy) const {
    // One scan of new facts feeds both the overall canon check, which uses all names, and the four
    // per-category checks, which use names grouped by category.
    const NewFactReport facts = canon_.scan_new_facts(new_text, lock);
    QStringList all_names;
    QHash<QString, QStringList> by_category;
    for (const NewFactCandidate& candidate : facts.candidates) {
        all_names.append(candidate.name);
        by_category[candidate.category].append(candidate.name);
    }
    QList<EngineCheck> checks;
    // A rule runs only when its key has a definition and that definition's label is among the
    // chosen labels.
    const auto active = [&](const QString& key) -> const EngineDefinition* {
        const EngineDefinition* definition = definition_of_key(key);
        return definition && labels.contains(definition->label) ? definition : nullptr;
    };
    // Rule checks are only ever pass or fail, never warning, with the score picked from the pass
    // or fail value.
    const auto rule = [](const EngineDefinition& definition, bool passed, int pass_score, int fail_score, const QString& message,
                         const QString& suggestion) {
        return EngineCheck{definition.key, definition.label, SYSTEM_LAYER_KEY, passed ? pass_score : fail_score, passed ? PASS : FAIL,
                           message, suggestion};
    };
    const QString join_mark = QStringLiteral("、");
    if (const EngineDefinition* canon = active(QStringLiteral("canon")))
        checks.append(rule(*canon, all_names.isEmpty(), 100, 40,
                           all_names.isEmpty() ? QStringLiteral("沒有偵測到未知正典事實。") : QStringLiteral("疑似新增：") + all_names.join(join_mark),
                           QStringLiteral("移除未知事實，或先由作者加入正典資料庫。")));
    // Each pair maps an engine key to the canon category whose unknown names make that engine fail
    // at 40.
    const QList<QPair<QString, QString>> kinds = {{QStringLiteral("character"), CanonicalLockEngine::PERSON_CATEGORY},
                                                  {QStringLiteral("skill"), CanonicalLockEngine::ABILITY_CATEGORY},
                                                  {QStringLiteral("item"), CanonicalLockEngine::ITEM_CATEGORY},
                                                  {QStringLiteral("location"), CanonicalLockEngine::LOCATION_CATEGORY}};
    for (const auto& [key, category] : kinds) {
        const EngineDefinition* definition = active(key);
        if (!definition) continue;
        const QStringList names = by_category.value(category);
        checks.append(rule(*definition, names.isEmpty(), 100, 40,
                           names.isEmpty() ? QStringLiteral("正典比對通過。") : QStringLiteral("未知資料：") + names.join(join_mark),
                           QStringLiteral("只使用已登記資料，或交由作者確認新事實。")));
    }
    if (const EngineDefinition* continuity = active(QStringLiteral("continuity"))) {
        // Continuity fails only for a "continue" plan with empty new text; any other action always
        // passes.
        const bool broken = plan.action() == QStringLiteral("continue") && new_text.isEmpty();
        checks.append(rule(*continuity, !broken, 100, 40,
                           broken ? QStringLiteral("續寫正文為空，無法承接上章。") : QStringLiteral("已取得可承接的新正文。"),
                           QStringLiteral("補寫能銜接上章結尾的開場。")));
    }
    if (const EngineDefinition* foreshadow = active(QStringLiteral("foreshadow"))) {
        QStringList expected;
        // Collects the named foreshadows of every scene, trimmed, without blanks and without
        // repeats.
        for (const ScenePlan& scene : plan.scenes())
            for (const QString& name : scene.foreshadows())
                if (!text::trimmed(name).isEmpty() && !expected.contains(text::trimmed(name))) expected.append(text::trimmed(name));
        // Any single expected name appearing in the text passes; a plan with no named foreshadows
        // also passes at 90.
        const bool found = std::any_of(expected.cbegin(), expected.cend(), [&](const QString& name) { return new_text.contains(name); });
        if (expected.isEmpty())
            checks.append(rule(*foreshadow, true, 90, 45, QStringLiteral("本章 Planning 沒有指定具名伏筆。"), QString()));
        else if (found)
            checks.append(rule(*foreshadow, true, 90, 45, QStringLiteral("已找到規劃伏筆。"), QString()));
        else
            checks.append(rule(*foreshadow, false, 90, 45, QStringLiteral("規劃伏筆未出現在正文：") + expected.join(join_mark),
                               QStringLiteral("在不改變事件的前提下補入指定伏筆。")));
    }
    // The length check is added whatever the chosen labels are; repair_window detects a length
    // failure by its key "length".
    const LengthCheck length = LengthControlEngine::check_chapter(new_text, plan.target_length(), length_policy);
    checks.append({LENGTH_KEY, QStringLiteral("篇幅控制引擎"), SYSTEM_LAYER_KEY, length.passed() ? 100 : 40, length.passed() ? PASS : FAIL,
                   length.summary(), length.passed() ? QString() : QStringLiteral("針對缺少的場景內容補寫，不要重寫整章。")});
    return checks;
}

QList<EngineCheck> EngineSupervisor::read_scores(const QString& answer, const QStringList& ai_labels) {
    ordered_json object;
    try {
        // Unparseable output keeps the rule checks and marks every AI label as a warning at 60.
        object = parse_ai_json_object(answer);
    } catch (const AIJSONParseError&) {
        return held_checks(ai_labels, QStringLiteral("AI 驗收回傳格式異常，已保留程式規則檢查結果。"), MANUAL_CHECK);
    }
    const ordered_json& rows = ai_member(object, "checks");
    if (!rows.is_array()) return held_checks(ai_labels, QStringLiteral("AI 驗收缺少必要欄位，已保留程式規則檢查結果。"), MANUAL_CHECK);
    QHash<QString, const ordered_json*> by_key;
    // Non-object rows are ignored; a repeated key replaces the earlier row, so the last one wins.
    for (const ordered_json& row : rows)
        if (row.is_object()) by_key.insert(ai_text_member(row, "key", MESSAGE_LIMIT), &row);

    QList<EngineCheck> checks;
    for (const QString& label : ai_labels) {
        const EngineDefinition* definition = definition_of_label(label);
        const QString key = definition ? definition->key : QString();
        // A label without a definition, or without a row for its key, keeps the default score of
        // 60 (a warning) and the fallback message.
        const ordered_json* row = key.isEmpty() ? nullptr : by_key.value(key, nullptr);
        int score = 60;
        QString message, suggestion;
        if (row) {
            const ordered_json& value = ai_member(*row, "score");
            if (row->contains("score")) {
                // Two fallbacks tell a readable score from one that is neither a number nor a whole
                // number in text: only an unreadable value gives each fallback back.
                constexpr qint64 low = std::numeric_limits<qint64>::min(), high = std::numeric_limits<qint64>::max();
                // A score of 85 or "85" reads as 85 under both fallbacks. An unreadable value
                // returns 0 under one fallback and 1 under the other, so the mismatch throws.
                // supervise's catch then turns that into a warning and held checks.
                const qint64 first = ai_whole_number(value, 0, low, high);
                if (first != ai_whole_number(value, 1, low, high))
                    throw ValueError(QStringLiteral("AI 驗收分數無法讀取：") + key);
                // Out-of-range scores are clamped, so 150 becomes 100 and -5 becomes 0.
                score = int(std::clamp<qint64>(first, 0, 100));
            }
            message = ai_text_member(*row, "message", MESSAGE_LIMIT);
            suggestion = ai_text_member(*row, "suggestion", MESSAGE_LIMIT);
        }
        // An empty or missing message is replaced so every AI check shows some evidence text.
        if (message.isEmpty()) message = QStringLiteral("AI未提供具體證據");
        checks.append({key, label, AI_LAYER_KEY, score, status_of(score), message, suggestion});
    }
    return checks;
}

EngineSupervisionReport EngineSupervisor::supervise(const AutoWriteProposal& proposal, const ChapterPlan& plan,
                                                    const CanonicalLock& canonical_lock, const QStringList& active_engines,
                                                    const SupervisionOptions& options, const std::function<bool()>& cancel_check) {
    // An empty active_engines list means the plan's engines are used; repeated labels are dropped.
    const QStringList labels = unique(active_engines.isEmpty() ? plan.active_engines() : active_engines);
    const QString new_text = proposal_new_text(proposal);
    QList<EngineCheck> checks = rule_checks(new_text, plan, canonical_lock, labels, options.length_policy);

    QStringList ai_labels;
    for (const QString& label : labels) {
        const EngineDefinition* definition = definition_of_label(label);
        // Only labels whose definition is in the AI layer are scored; system-layer labels are
        // handled by rule_checks.
        if (definition && definition->layer == AI_LAYER_KEY) ai_labels.append(label);
    }
    sort_code_points(ai_labels);
    QStringList warnings;
    if (!ai_labels.isEmpty()) {
        QStringList criteria;
        for (const QString& label : ai_labels) {
            // Every label in ai_labels was found in the definitions above, so this lookup finds it
            // again.
            const EngineDefinition& definition = *definition_of_label(label);
            criteria.append(QStringLiteral("- ") + definition.key + QStringLiteral("｜") + label + QStringLiteral("｜") + definition.instruction);
        }
        const QString prompt =
            QStringLiteral("你是 Solvane Novel 引擎監督器，只做品質驗收，不改寫正文。\n"
                           "逐項給 0～100 分；70分以上通過、50～69提醒、49以下失敗。\n"
                           "只輸出 JSON，不要 Markdown："
                           "{\"checks\": [{\"key\": \"引擎key\", \"score\": 80, \"message\": \"具體證據\", \"suggestion\": \"局部修正方法\"}]}"
                           "\n\n【驗收項目】\n") +
            criteria.join(QStringLiteral("\n")) + QStringLiteral("\n\n【Planning】\n") + plan.to_text() +
            QStringLiteral("\n\n【候選正文】\n") + text::left(new_text, SCORED_TEXT);
        const ComputeProfile profile = profile_for(options.compute);
        try {
            // Parse errors are handled inside read_scores; any exception from the provider, or
            // read_scores' ValueError, lands in the catch below.
            checks += read_scores(provider_->generate(prompt, profile.num_ctx, SCORING_TOKENS, profile.timeout, cancel_check), ai_labels);
        } catch (const std::exception& error) {
            // The scoring is advice: whatever stops it leaves the rule verdict standing.
            warnings.append(QStringLiteral("AI語意驗收未完成：") + error_text(error));
            checks += held_checks(ai_labels, QStringLiteral("AI語意驗收暫時無法完成，未把此項視為硬性失敗。"),
                                  QStringLiteral("可重新執行引擎監督驗收。"));
        }
    }
    return EngineSupervisionReport{checks, labels, warnings};
}

int EngineSupervisor::repair_output_limit(int new_text_characters) {
    // Allows about twice the text plus 1000, clamped to 1200–7000. For example, 300 characters
    // gives 1600, 100 gives 1200, and 4000 gives 9000, which is capped at 7000.
    return std::clamp(2 * new_text_characters + 1000, 1200, 7000);
}

std::pair<int, int> EngineSupervisor::repair_window(const EngineSupervisionReport& report, const ChapterPlan& plan,
                                                    int before_count, const QString& length_policy) {
    const QList<EngineCheck> failed = report.failed_checks();
    const bool length_failed =
        std::any_of(failed.cbegin(), failed.cend(), [](const EngineCheck& check) { return check.key == LENGTH_KEY; });
    int minimum = 0, maximum = 0;
    // When length itself failed, the window comes from the plan's target and the policy ratios
    // instead of the current count.
    if (length_failed) {
        const LengthPolicy& policy = LengthControlEngine::policy(length_policy);
        minimum = rounded(plan.target_length() * policy.chapter_min_ratio);
        maximum = rounded(plan.target_length() * policy.max_ratio);
    } else {
        // Otherwise the repair must stay within 90%–115% of the original; for example, 1000
        // characters gives 900–1150.
        minimum = rounded(before_count * 0.9);
        maximum = rounded(before_count * 1.15);
    }
    // The minimum is at least 1, and the maximum is never below the minimum.
    minimum = std::max(1, minimum);
    return {minimum, std::max(minimum, maximum)};
}

TargetedRepairResult EngineSupervisor::repair(const AutoWriteProposal& proposal, const ChapterPlan& plan,
                                              const CanonicalLock& canonical_lock, const EngineSupervisionReport& report,
                                              const SupervisionOptions& options, const std::function<bool()>& cancel_check) {
    const QList<EngineCheck> failed = report.failed_checks();
    // repair is only valid on a report that has at least one failed check.
    if (failed.isEmpty()) throw ValueError(QStringLiteral("目前沒有需要局部修正的失敗引擎"));
    QStringList cards, repaired;
    bool length_failed = false;
    for (const EngineCheck& check : failed) {
        const EngineDefinition* definition = definition_of_key(check.key);
        cards.append(QStringLiteral("- ") + check.label + QStringLiteral("：") + check.message + QStringLiteral("；修正目標：") +
                     (definition ? definition->instruction : check.suggestion));
        repaired.append(check.label);
        length_failed = length_failed || check.key == LENGTH_KEY;
    }
    const QString new_text = proposal_new_text(proposal);
    // Counted at no less than 1, so an empty text still yields a usable window.
    const int before = std::max(1, LengthControlEngine::count(new_text));
    const auto [minimum, maximum] = repair_window(report, plan, before, options.length_policy);
    const QString range = QString::number(minimum) + QStringLiteral("～") + QString::number(maximum);
    const QString window_rule =
        length_failed ? QStringLiteral("篇幅不足屬於本次失敗項目；修正後必須達到 ") + range +
                            QStringLiteral(" 字，只補足缺少的場景內容，不得重寫已正確段落。")
                      : QStringLiteral("修正後總字數必須維持 ") + range + QStringLiteral(" 字（原稿的 90%～115%）。");
    const QString prompt = QStringLiteral("你是 Solvane Novel 的局部修正總引擎。\n"
                                          "只修正下列失敗項目；其他事件、對白含意、人物、地點、能力、物品、時間線與世界規則一律保持不變。\n"
                                          "不可加入新事實；") +
                           window_rule + QStringLiteral("\n只輸出修正後的完整候選正文，不要分析、標題或 Markdown。\n\n") +
                           canonical_lock.summary() + QStringLiteral("\n\n【失敗引擎與局部修正目標】\n") + cards.join(QStringLiteral("\n")) +
                           QStringLiteral("\n\n【已確認 Planning】\n") + plan.to_text() + QStringLiteral("\n\n【目前候選正文】\n") + new_text;
    const ComputeProfile profile = profile_for(options.compute);
    const QString answer = AutoWriterEngine::clean_draft(provider_->generate(
        prompt, profile.num_ctx, repair_output_limit(int(text::length(new_text))), profile.timeout, cancel_check));
    // An empty answer after cleaning is an error, not an empty repair.
    if (answer.isEmpty()) throw RuntimeError(QStringLiteral("AI 沒有產生可用的局部修正稿"));
    const int after = LengthControlEngine::count(answer);
    // An answer outside the window is rejected outright, and no proposal is returned.
    if (after < minimum || after > maximum)
        throw RuntimeError(QStringLiteral("局部修正稿為 ") + QString::number(after) + QStringLiteral(" 字，不在允許範圍 ") + range +
                           QStringLiteral(" 字，已拒絕"));
    const NewFactReport facts = canon_.scan_new_facts(answer, canonical_lock);
    QStringList warnings;
    // New facts in the repair do not reject it; they only add a warning that the author must
    // confirm again.
    if (facts.requires_confirmation()) warnings.append(QStringLiteral("局部修正疑似加入新事實，必須重新由作者確認"));
    AutoWriteProposal::Fields fields = proposal.fields();
    // Every other field is copied from the original proposal; only the content is rebuilt from the
    // action, original content and answer, and the compute label is set to the profile used.
    fields.proposed_content = continued_chapter(proposal.action(), proposal.original_content(), answer);
    fields.compute_label = profile.label;
    return TargetedRepairResult{AutoWriteProposal(std::move(fields)), facts, repaired, warnings, before, after};
}
