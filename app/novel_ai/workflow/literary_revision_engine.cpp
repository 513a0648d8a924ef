/*
 * Runs the third-stage literary revision: each scene text goes to the provider once, with a prompt
 * built from the canonical lock, the scene's routing packet, the evidence context and the plan,
 * and the polished answer is kept only when its counted length stays inside 90%–115% of the
 * source; otherwise the source is kept with a warning. Kept texts are merged without repeated
 * paragraphs, set after the original chapter for a continuation, and scanned for new facts against
 * the lock. The evidence packet is read only after build_context has run for this call.
 */
#include "app/novel_ai/workflow/literary_revision_engine.h"

#include "app/auto_writer/auto_writer_engine.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/context/ai_task_orchestrator.h"
#include "app/novel_ai/context/novel_context_builder.h"
#include "app/novel_ai/creative/novel_engine.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/novel_ai/workflow/length_control_engine.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// The action value that marks a continuation, compared with both proposal and plan actions.
const QString REVISED_CONTINUATION = QStringLiteral("continue");

QString scene_label(int n) {
    return QStringLiteral("Scene ") + QString::number(n);
}

}  // namespace

// Example: a continuation with original "A" and proposed "A\n\nB" gives "B"; any other proposal
// gives its whole content, trimmed.
QString proposal_new_text(const AutoWriteProposal& proposal) {
    const QString& proposed = proposal.proposed_content();
    if (proposal.action() == REVISED_CONTINUATION && proposed.startsWith(proposal.original_content()))
        return text::trimmed(proposed.mid(proposal.original_content().size()));
    return text::trimmed(proposed);
}

// For a rewrite the addition is the whole chapter; for a continuation one blank line separates the
// two only when both are non-empty, and trailing white space of the original is dropped.
QString continued_chapter(const QString& action, const QString& original, const QString& addition) {
    if (action != REVISED_CONTINUATION) return addition;
    const QString kept = text::trimmed_right(original);
    if (text::trimmed(original).isEmpty() || addition.isEmpty()) return kept + addition;
    return kept + QStringLiteral("\n\n") + addition;
}

LiteraryRevisionEngine::LiteraryRevisionEngine(const QString& project_root, const CanonicalLockEngine& canon_engine,
                                               std::shared_ptr<NovelProvider> provider)
    : project_root_(QDir::cleanPath(QFileInfo(project_root).absoluteFilePath())),
      canon_(canon_engine),
      provider_(provider ? std::move(provider) : std::make_shared<OllamaNovelProvider>()),
      context_builder_(std::make_unique<NovelContextBuilder>(project_root_)),
      orchestrator_(std::make_unique<AITaskOrchestrator>()) {}

LiteraryRevisionEngine::~LiteraryRevisionEngine() = default;

// Example: 1000 characters give 2800 tokens; 100 give 1000, raised to 1200; 3000 give 6800, cut to
// 6000.
int LiteraryRevisionEngine::output_limit(int source_characters) {
    return std::clamp(2 * source_characters + 800, 1200, 6000);
}

// Example: 1000 gives 900–1150; a count below 1 is treated as 1, giving 1–1.
std::pair<int, int> LiteraryRevisionEngine::window(int source_count) {
    const int source = std::max(1, source_count);
    return {int(std::nearbyint(source * 0.9)), int(std::nearbyint(source * 1.15))};
}

LiteraryRevisionResult LiteraryRevisionEngine::revise(const AutoWriteProposal& proposal, const ChapterPlan& plan,
                                                      const CanonicalLock& canonical_lock, const RevisionOptions& options,
                                                      const std::function<bool()>& cancel_check) {
    // Refuses before any model call when the draft and the plan come from different document
    // versions.
    if (proposal.document_hash() != plan.document_hash())
        throw RuntimeError(QStringLiteral("草稿與 Planning 來源版本不一致，請重新產生"));
    const QString task = QStringLiteral("修整已確認場景的伏筆、章末鉤子與文風；不得改變人物、能力、物品、地點、時間線、事件結果或世界規則。");
    const QString mode = plan.action() == REVISED_CONTINUATION ? REVISED_CONTINUATION : QStringLiteral("rewrite");
    // Here "auto" means the high profile.
    const QString compute = options.compute == QStringLiteral("auto") ? QStringLiteral("high") : options.compute;
    // The context and profile are built once and shared by every scene.
    auto [context, dispatch] = orchestrator_->build_context(*context_builder_, task + QStringLiteral("\n") + plan.requirement(),
                                                            mode, plan.chapter_id(), compute);
    const ComputeProfile profile = *NovelEngine::profile(dispatch.profile_key());

    QStringList sources;
    for (const QString& scene_text : options.scene_texts) {
        const QString kept = text::trimmed(scene_text);
        if (!kept.isEmpty()) sources.append(kept);
    }
    // With no non-blank scene text, the proposal's new text is revised as one scene.
    if (sources.isEmpty()) sources.append(proposal_new_text(proposal));

    QStringList results, warnings, engines, summaries;
    for (int i = 0; i < sources.size(); ++i) {
        const int n = i + 1;
        const QString& source = sources[i];
        // A source beyond the planned scenes is routed from the whole plan's requirement and the
        // lock.
        const ScenePlan* scene = i < plan.scenes().size() ? &plan.scenes()[i] : nullptr;
        const EngineRoutingResult routing = scene ? master_.route_scene(plan, *scene, QStringLiteral("revision"))
                                                  : master_.route_plan(plan.requirement(), &canonical_lock);
        for (const QString& name : routing.names())
            if (!engines.contains(name)) engines.append(name);
        summaries.append(scene_label(n) + QStringLiteral("\n") + routing.summary());

        // The prompt shows the true count, which may be 0; the window uses at least 1.
        const int counted = LengthControlEngine::count(source);
        const int source_count = std::max(1, counted);
        const QString prompt =
            QStringLiteral("你是 Solvane Novel 第三階段『伏筆、鉤子與文風修整引擎』。\n"
                           "資料查詢、排序、規劃與場景正文已由程式完成；你只負責判斷、檢查與潤飾文字。\n"
                           "不得新增或改變事件、身分、能力、物品、地點、時間、結果與世界規則。\n"
                           "未設定的欄位不得當成正典補寫；無法安全潤飾的句子保持原樣。\n"
                           "保留段落中的事件順序與對白含意；修整後字數必須保留原場景的 90%～115%。\n"
                           "只輸出本場景修整後的正文，不要分析、標題或 Markdown。\n"
                           "伏筆修整：") +
            options.foreshadow_level + QStringLiteral("｜章末鉤子：") + options.hook_level + QStringLiteral("｜文風修整：") +
            options.style_level + QStringLiteral("\n\n") + canonical_lock.summary() + QStringLiteral("\n\n") + routing.packet() +
            QStringLiteral("\n\n【程式整理的精簡證據包】\n") + context + QStringLiteral("\n\n【作者已確認的故事骨架】\n") + plan.to_text() +
            QStringLiteral("\n\n【目前場景規劃】\n") + (scene ? scene->to_text() : QStringLiteral("依整章 Planning")) +
            QStringLiteral("\n\n【待修整場景｜原字數 ") + QString::number(counted) + QStringLiteral("】\n") + source;
        // The token limit comes from the code-point length of the source, white space included,
        // not from the counted length.
        const QString polished = AutoWriterEngine::clean_draft(provider_->generate(
            prompt, profile.num_ctx, output_limit(int(text::length(source))), profile.timeout, cancel_check));
        if (polished.isEmpty()) {
            warnings.append(scene_label(n) + QStringLiteral(" 未取得修整稿，已保留原場景"));
            results.append(source);
            continue;
        }
        const auto [low, high] = window(source_count);
        const int polished_count = LengthControlEngine::count(polished);
        // Example: a 1000-character scene polished to 880 keeps the source and adds a warning.
        if (polished_count < low || polished_count > high) {
            warnings.append(scene_label(n) + QStringLiteral(" 修整後 ") + QString::number(polished_count) +
                            QStringLiteral(" 字，超出原場景 ") + QString::number(source_count) +
                            QStringLiteral(" 字的 90%～115%，已保留原場景"));
            results.append(source);
        } else {
            results.append(polished);
        }
    }

    // Merging also drops a paragraph that repeats one from an earlier scene.
    const QString joined = LengthControlEngine::merge_segments(results);
    // The limit applies to the revised new text only, before it is placed after the original
    // chapter.
    if (text::length(joined) > MAX_REVISED) throw RuntimeError(QStringLiteral("第三階段修整稿超過安全大小限制"));
    // Only the content and compute label change; every other proposal field is copied.
    AutoWriteProposal::Fields fields = proposal.fields();
    fields.proposed_content = continued_chapter(plan.action(), proposal.original_content(), joined);
    fields.compute_label = profile.label;
    // The packet may be absent, which leaves the evidence status empty.
    const std::optional<EvidencePacket>& packet = orchestrator_->last_evidence_packet();
    return LiteraryRevisionResult{
        .proposal = AutoWriteProposal(std::move(fields)),
        .fact_report = canon_.scan_new_facts(joined, canonical_lock),
        .compute_label = profile.label,
        .evidence_status = packet ? packet->status_summary() : QString(),
        .warnings = warnings,
        .active_engines = engines,
        .engine_summary = summaries.join(QStringLiteral("\n\n")),
    };
}
