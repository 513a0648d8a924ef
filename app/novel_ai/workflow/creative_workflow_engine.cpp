/*
 * Fronts the staged chapter workflow with one object. It owns the book's repositories and the
 * sub-engines for discussion, planning, scene writing, literary revision, supervision and
 * whole-chapter drafting; all of them share one provider, and revision and supervision also share
 * canon_. Scene writing, revision, supervision and repair first rebuild a lock from current data
 * and compare its source hash, so a stale lock fails before the sub-engine runs. Organiser mode
 * "auto" resolves to the recommendation stored by the latest benchmark_context_organizer call.
 * review compares a proposal's document hash against the novel on disk.
 */
#include "app/novel_ai/workflow/creative_workflow_engine.h"

#include "app/auto_writer/auto_writer_engine.h"
#include "app/books/book_paths.h"
#include "app/chapters/chapter.h"
#include "app/chapters/novel_document.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/ai_provider_manager.h"
#include "app/novel_ai/context/ai_task_orchestrator.h"
#include "app/novel_ai/context/novel_context_builder.h"
#include "app/novel_ai/creative/novel_engine.h"
#include "app/novel_ai/discussion/plot_discussion_engine.h"
#include "app/novel_ai/managed_ai_provider.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/novel_ai/workflow/organizer_endpoint.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Discussion receives only this many of the newest enabled research entries, counted in load
// order.
const int DISCUSSED_RESEARCH = 10;
// This is how many characters of the confirmed discussion are kept in the draft requirement.
const int DISCUSSION_KEPT = 10000;

// The main local model the organiser's speed test switches back to: none for a cloud model.
QString main_model_of(const NovelProvider& provider) {
    // A managed provider in API mode has no local model to switch back to, so the result is empty;
    // otherwise its configured Ollama model is used when set.
    if (const auto* managed = dynamic_cast<const ManagedAIProvider*>(&provider)) {
        const AIProviderManager& manager = managed->manager();
        if (manager.mode() == QStringLiteral("api")) return QString();
        if (!manager.ollama_model().isEmpty()) return manager.ollama_model();
    } else if (const auto* ollama = dynamic_cast<const OllamaNovelProvider*>(&provider)) {
        // A plain Ollama provider uses its own model. When no model is set, or the provider is any
        // other type, the default model is used.
        if (!ollama->model.isEmpty()) return ollama->model;
    }
    return CreativeWorkflowEngine::DEFAULT_MAIN_MODEL;
}

QList<ResearchReference> enabled_entries(const ResearchReferenceRepository& repository) {
    QList<ResearchReference> enabled;
    for (const ResearchReference& entry : repository.load_all())
        if (entry.enabled) enabled.append(entry);
    return enabled;
}

QString request_or_default(const QString& requirement) {
    const QString kept = text::trimmed(requirement);
    return kept.isEmpty() ? CreativeWorkflowEngine::DEFAULT_REQUEST : kept;
}

}  // namespace

// The lines are joined with newlines; the empty string adds a blank line between the evidence
// status and the context text. Empty dispatch or compute labels show fixed fallback text.
QString WorkflowContext::summary() const {
    return QStringList{QStringLiteral("章節：") + chapter_title,
                       QStringLiteral("人物：%1｜地圖項目：%2｜伏筆：%3｜已核准研究：%4")
                           .arg(character_count)
                           .arg(map_count)
                           .arg(foreshadow_count)
                           .arg(approved_research_count),
                       QStringLiteral("智慧調度：") + (dispatch_label.isEmpty() ? QStringLiteral("基本創作資料") : dispatch_label) +
                           QStringLiteral("｜算力：") + (compute_label.isEmpty() ? QStringLiteral("中") : compute_label),
                       evidence_status, QString(), context_text}
        .join(QStringLiteral("\n"));
}

// Provider and research repository are moved into members, so later initialisers read provider_
// and research_. Every sub-engine gets the same shared provider, and main_ollama_model_ is
// computed once here from that provider.
CreativeWorkflowEngine::CreativeWorkflowEngine(const QString& project_root,
                                               std::shared_ptr<const ResearchReferenceRepository> research_repository,
                                               std::shared_ptr<NovelProvider> provider)
    : project_root_(QDir::cleanPath(QFileInfo(project_root).absoluteFilePath())),
      provider_(provider ? std::move(provider) : std::make_shared<OllamaNovelProvider>()),
      repository_(BookPaths(project_root_).novel()),
      characters_(BookPaths(project_root_).characters()),
      map_(BookPaths(project_root_).map()),
      design_(BookPaths(project_root_).story_design()),
      research_(research_repository ? std::move(research_repository)
                                    : std::make_shared<const ResearchReferenceRepository>(BookPaths(project_root_).research_library())),
      context_builder_(std::make_unique<NovelContextBuilder>(project_root_)),
      orchestrator_(std::make_unique<AITaskOrchestrator>()),
      organizer_(organizer_endpoint_of(*provider_)),
      main_ollama_model_(main_model_of(*provider_)),
      canon_(project_root_),
      discussion_(std::make_unique<PlotDiscussionEngine>(project_root_, provider_)),
      planning_(project_root_, provider_),
      scenes_(project_root_, provider_),
      revision_(project_root_, canon_, provider_),
      supervisor_(project_root_, canon_, provider_),
      writer_(std::make_unique<AutoWriterEngine>(project_root_, provider_)) {}

CreativeWorkflowEngine::~CreativeWorkflowEngine() = default;

// An exact small mode is kept, auto takes the stored benchmark recommendation, and any other
// string becomes rules.
QString CreativeWorkflowEngine::resolve_organizer_mode(const QString& mode) const {
    if (mode == SmallModelContextOrganizer::MODE_SMALL) return mode;
    if (mode == QStringLiteral("auto")) return organizer_recommendation_;
    return SmallModelContextOrganizer::MODE_RULES;
}

void CreativeWorkflowEngine::validate_canonical_lock(const CanonicalLock* lock, const QString& chapter_id,
                                                     const QString& requirement) const {
    // A null lock skips every check, which lets write_scene run when its options carry no lock.
    if (!lock) return;
    if (lock->chapter_id != chapter_id) throw RuntimeError(QStringLiteral("正典鎖定的章節不一致，請重新讀取小說資料"));
    // A lock is rebuilt from current data for the same chapter and requirement, and only
    // source_hash is compared. Any change to the data that hash covers since the lock was built
    // therefore fails the call.
    if (canon_.build(chapter_id, requirement).source_hash != lock->source_hash)
        throw RuntimeError(QStringLiteral("人物、設定、地圖或時間線在寫作期間已有變更，請重新讀取並建立正典鎖"));
}

WorkflowContext CreativeWorkflowEngine::load_context(const QString& chapter_id, const QString& compute, const QString& requirement) {
    // Each call reloads the novel and counts entries from the stores, so the counts reflect the
    // current files.
    const NovelDocument document = repository_.load();
    const Chapter* chapter = nullptr;
    for (const Chapter& candidate : document.chapters)
        if (candidate.chapter_id == chapter_id) chapter = &candidate;
    if (!chapter) throw ValueError(QStringLiteral("找不到選取的章節"));
    const int characters = int(characters_.load_all().size());
    const int map_entries = int(map_.load_all().size());
    const int foreshadows = int(design_.load().foreshadows.size());
    const int research = int(enabled_entries(*research_).size());
    // A non-blank requirement is passed untrimmed; a blank one becomes DEFAULT_REQUEST.
    const QString request = text::trimmed(requirement).isEmpty() ? DEFAULT_REQUEST : requirement;
    auto [context, dispatch] =
        orchestrator_->build_context(*context_builder_, request, QStringLiteral("continue"), chapter_id, compute);
    const std::optional<ComputeProfile> profile = NovelEngine::profile(dispatch.profile_key());
    // This is read after build_context so the packet belongs to this build; with no packet the
    // evidence status stays empty.
    const std::optional<EvidencePacket>& packet = orchestrator_->last_evidence_packet();
    return WorkflowContext{.chapter_id = chapter->chapter_id,
                           .chapter_title = chapter->title,
                           .context_text = context,
                           .approved_research_count = research,
                           .character_count = characters,
                           .map_count = map_entries,
                           .foreshadow_count = foreshadows,
                           .dispatch_label = dispatch.route_label(),
                           .compute_label = profile ? profile->label : QString(),
                           .evidence_status = packet ? packet->status_summary() : QString()};
}

CanonicalLock CreativeWorkflowEngine::build_canonical_lock(const QString& chapter_id, const QString& requirement) const {
    return canon_.build(chapter_id, requirement);
}

// The request is taken by value so resolving the organiser mode leaves the caller's copy
// untouched; no lock check is made at the planning stage.
ChapterPlan CreativeWorkflowEngine::create_plan(ChapterPlanRequest request, const std::function<bool()>& cancel_check) {
    request.organizer_mode = resolve_organizer_mode(request.organizer_mode);
    return planning_.create_plan(request, cancel_check);
}

SceneDraft CreativeWorkflowEngine::write_scene(const ChapterPlan& plan, int scene_number, const QStringList& accepted_scene_texts,
                                               SceneWriteOptions options, const std::function<bool()>& cancel_check) {
    // The lock is checked before the mode is resolved and before the scene engine runs.
    validate_canonical_lock(options.canonical_lock, plan.chapter_id(), plan.requirement());
    options.organizer_mode = resolve_organizer_mode(options.organizer_mode);
    return scenes_.write_scene(plan, scene_number, accepted_scene_texts, options, cancel_check);
}

AutoWriteProposal CreativeWorkflowEngine::finalize_scenes(const ChapterPlan& plan, const QStringList& accepted_scene_texts) {
    return scenes_.finalize(plan, accepted_scene_texts);
}

LengthCheck CreativeWorkflowEngine::check_proposal_length(const AutoWriteProposal& proposal, int target_length,
                                                          const QString& policy_key) {
    const QString& proposed = proposal.proposed_content();
    // For a continuation that still starts with the original text, only the appended part is
    // measured: an original of 3000 characters and a proposal of 4500 measure 1500. Rewrites, and
    // continuations whose start no longer matches, are measured whole.
    const bool continued = proposal.action() == QStringLiteral("continue") && proposed.startsWith(proposal.original_content());
    return LengthControlEngine::check_chapter(continued ? proposed.mid(proposal.original_content().size()) : proposed,
                                              target_length, policy_key);
}

LiteraryRevisionResult CreativeWorkflowEngine::revise_literary(const AutoWriteProposal& proposal, const ChapterPlan& plan,
                                                               const CanonicalLock& canonical_lock, const RevisionOptions& options,
                                                               const std::function<bool()>& cancel_check) {
    // The same stale-lock check as in scene writing runs before revision starts.
    validate_canonical_lock(&canonical_lock, plan.chapter_id(), plan.requirement());
    return revision_.revise(proposal, plan, canonical_lock, options, cancel_check);
}

EngineSupervisionReport CreativeWorkflowEngine::supervise_engines(const AutoWriteProposal& proposal, const ChapterPlan& plan,
                                                                  const CanonicalLock& canonical_lock, const QStringList& active_engines,
                                                                  const SupervisionOptions& options,
                                                                  const std::function<bool()>& cancel_check) {
    // Supervision also refuses a lock that no longer matches current data.
    validate_canonical_lock(&canonical_lock, plan.chapter_id(), plan.requirement());
    return supervisor_.supervise(proposal, plan, canonical_lock, active_engines, options, cancel_check);
}

TargetedRepairResult CreativeWorkflowEngine::repair_failed_engines(const AutoWriteProposal& proposal, const ChapterPlan& plan,
                                                                   const CanonicalLock& canonical_lock,
                                                                   const EngineSupervisionReport& report,
                                                                   const SupervisionOptions& options,
                                                                   const std::function<bool()>& cancel_check) {
    // Repair checks the lock again, because data may have changed since supervision produced the
    // report.
    validate_canonical_lock(&canonical_lock, plan.chapter_id(), plan.requirement());
    return supervisor_.repair(proposal, plan, canonical_lock, report, options, cancel_check);
}

OrganizerBenchmarkResult CreativeWorkflowEngine::benchmark_context_organizer(const QString& chapter_id, const QString& requirement,
                                                                             const QString& small_model, const QString& compute,
                                                                             const std::function<bool()>& cancel_check) {
    // A compute key with no profile falls back to medium for the benchmark.
    const QString profile_key = NovelEngine::profile(compute) ? compute : QStringLiteral("medium");
    OrganizerBenchmarkResult result = organizer_.benchmark(project_root_, request_or_default(requirement), chapter_id, small_model,
                                                           main_ollama_model_, profile_key, cancel_check);
    // The result is stored for later auto resolution, and each benchmark overwrites the previous
    // one.
    organizer_recommendation_ = result.recommended_mode;
    return result;
}

QStringList CreativeWorkflowEngine::available_small_models() const {
    return organizer_.installed_models();
}

WorkflowDiscussion CreativeWorkflowEngine::discuss(const QString& chapter_id, const QString& requirement, const QString& compute,
                                                   const std::function<bool()>& cancel_check) {
    const QList<ResearchReference> enabled = enabled_entries(*research_);
    QStringList research;
    // The loop takes the last DISCUSSED_RESEARCH enabled entries: with 14 enabled, indices 4 to 13
    // are sent, and with 10 or fewer all of them are.
    for (qsizetype i = std::max<qsizetype>(0, enabled.size() - DISCUSSED_RESEARCH); i < enabled.size(); ++i)
        research.append(enabled[i].to_context());
    const QString message = QStringLiteral("請為本章提出可執行的劇情方案：說明本章目標、主要衝突、人物動機、場景順序、伏筆安排與可能的一致性風險；"
                                           "只做規劃，不要直接撰寫完整正文。\n\n作者要求：") +
                            text::trimmed(requirement);
    auto [answer, profile] = discussion_->discuss(message, {},
                                                  {.topic = QStringLiteral("development"),
                                                   .selected_chapter_id = chapter_id,
                                                   .compute = compute,
                                                   .cancel_check = cancel_check,
                                                   .research_context = research});
    // The returned count covers every enabled entry, not only those sent.
    return WorkflowDiscussion{answer, profile.label, int(enabled.size())};
}

AutoWriteProposal CreativeWorkflowEngine::generate_draft(const QString& chapter_id, const QString& requirement,
                                                         const QString& discussion, const QString& action, int target_length,
                                                         const QString& compute, const std::function<bool()>& cancel_check) {
    // The discussion must hold text. It is cut to DISCUSSION_KEPT characters, placed after the
    // trimmed requirement, and followed by an instruction that real data wins over the plan.
    const QString plan = text::trimmed(discussion);
    if (plan.isEmpty()) throw ValueError(QStringLiteral("請先完成 AI 劇情討論"));
    const QString combined = text::trimmed(requirement) + QStringLiteral("\n\n【本次已確認的劇情討論】\n") + text::left(plan, DISCUSSION_KEPT) +
                             QStringLiteral("\n\n依照以上方案撰寫正文；方案若與真實人物、設定或既有正文衝突，以真實資料為準。");
    return writer_->generate({.action = action, .requirement = combined, .target_length = target_length, .chapter_id = chapter_id,
                              .compute = compute},
                             cancel_check);
}

WorkflowReview CreativeWorkflowEngine::review(const AutoWriteProposal& proposal) const {
    const NovelDocument document = repository_.load();
    // A novel changed since the draft was made fails first, before the chapter is looked up.
    if (AutoWriterEngine::document_hash(document) != proposal.document_hash())
        throw RuntimeError(QStringLiteral("草稿產生後小說資料已有變更，請重新讀取並產生草稿"));
    // A proposal without a chapter id is looked up with an empty id and then rejected by the
    // second condition.
    const QString chapter_id = proposal.chapter_id().value_or(QString());
    const bool found = std::any_of(document.chapters.cbegin(), document.chapters.cend(),
                                   [&](const Chapter& chapter) { return chapter.chapter_id == chapter_id; });
    if (!found || !proposal.chapter_id()) throw ValueError(QStringLiteral("找不到選取的章節"));
    // The scene engine reviews the proposed text against the freshly loaded document, and its
    // issues, new issues and checks are passed through.
    SceneWritingEngine::Review found_issues = scenes_.review(document, chapter_id, proposal.proposed_content());
    return WorkflowReview{found_issues.issues, found_issues.new_issues, found_issues.checks};
}
