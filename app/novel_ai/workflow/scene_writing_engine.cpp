/*
 * Writes one scene of a confirmed plan with one model call, plus capped supplement calls while the
 * counted length falls short. It then reports the consistency issues that the scene's chapter adds
 * over the stored one. finalize merges all confirmed scenes into a chapter proposal. Both entry
 * points reload the stored novel first and refuse when its hash differs from the plan's. Scenes
 * must be confirmed in order: write_scene needs exactly the scenes before it, and finalize needs
 * all of them. None of the methods here saves to the repositories.
 */
#include "app/novel_ai/workflow/scene_writing_engine.h"

#include "app/auto_writer/auto_writer_engine.h"
#include "app/books/book_paths.h"
#include "app/chapters/chapter.h"
#include "app/chapters/novel_document.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/context/ai_task_orchestrator.h"
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "app/novel_ai/context/novel_context_builder.h"
#include "app/novel_ai/creative/novel_engine.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/novel_ai/workflow/organizer_endpoint.h"
#include "app/novel_ai/workflow/length_control_engine.h"
#include "app/novel_ai/workflow/literary_revision_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// The action value that marks a continuation; any other plan action is written in rewrite mode.
const QString CONTINUATION = QStringLiteral("continue");
const QString BLANK_LINE = QStringLiteral("\n\n");

// The stored novel as the plan saw it, and the planned chapter in it.
struct PlannedBook {
    NovelDocument document;
    Chapter chapter;
};

// Any change to the stored novel since planning changes its hash and ends the call. The first
// chapter whose id matches the plan's is the one used.
PlannedBook load_planned(const NovelRepository& repository, const ChapterPlan& plan) {
    NovelDocument document = repository.load();
    if (AutoWriterEngine::document_hash(document) != plan.document_hash())
        throw RuntimeError(QStringLiteral("Planning 產生後小說資料已有變更，請重新讀取並規劃"));
    for (const Chapter& chapter : document.chapters)
        if (chapter.chapter_id == plan.chapter_id()) return {document, chapter};
    throw RuntimeError(QStringLiteral("Planning 指定的章節已不存在"));
}

// A continuation goes after the stored text (its trailing white space removed, a blank line between
// when both hold text); a rewrite replaces it.
QString chapter_with(const ChapterPlan& plan, const QString& stored, const QString& addition) {
    return continued_chapter(plan.action(), stored, addition);
}

// Trimming makes a whitespace-only scene count as empty for any_empty.
QStringList trimmed_all(const QStringList& texts) {
    QStringList result;
    for (const QString& value : texts) result.append(text::trimmed(value));
    return result;
}

bool any_empty(const QStringList& texts) {
    return std::any_of(texts.cbegin(), texts.cend(), [](const QString& value) { return value.isEmpty(); });
}

// Blocks of a prompt joined by blank lines; an absent lock leaves no block.
QString join_blocks(const QStringList& blocks) {
    QStringList kept;
    // Empty blocks are skipped, so an absent lock leaves no doubled blank line in the prompt.
    for (const QString& block : blocks)
        if (!block.isEmpty()) kept.append(block);
    return kept.join(BLANK_LINE);
}

QString lock_block(const CanonicalLock* lock) {
    return lock ? lock->summary() : QString();
}

}  // namespace

// The root is made absolute and clean before any book path is derived from it. The organiser's
// endpoint is read from provider_, so with no provider given it is the default Ollama provider's
// endpoint.
SceneWritingEngine::SceneWritingEngine(const QString& project_root, std::shared_ptr<NovelProvider> provider)
    : project_root_(QDir::cleanPath(QFileInfo(project_root).absoluteFilePath())),
      provider_(provider ? std::move(provider) : std::make_shared<OllamaNovelProvider>()),
      repository_(BookPaths(project_root_).novel()),
      characters_(BookPaths(project_root_).characters()),
      world_(BookPaths(project_root_).world()),
      map_(BookPaths(project_root_).map()),
      links_(BookPaths(project_root_).entity_links()),
      design_(BookPaths(project_root_).story_design()),
      context_builder_(std::make_unique<NovelContextBuilder>(project_root_)),
      orchestrator_(std::make_unique<AITaskOrchestrator>()),
      consistency_(project_root_),
      organizer_(organizer_endpoint_of(*provider_)) {}

SceneWritingEngine::~SceneWritingEngine() = default;

// A target of 300 gives 800, raised to 900; 2000 gives 2500; 4000 gives 4500, capped at 3500.
int SceneWritingEngine::scene_output_limit(int scene_target) {
    return std::clamp(scene_target + 500, 900, 3500);
}

// Missing 100 gives 700; missing 800 gives 2100; missing 2000 gives 4500, capped at 3000.
int SceneWritingEngine::supplement_output_limit(int missing) {
    return std::clamp(2 * missing + 500, 700, 3000);
}

// Two issues equal in all seven fields count as the same issue when before and after are compared.
QStringList SceneWritingEngine::issue_key(const NovelIssue& issue) {
    return {issue.severity(), issue.category(),    issue.location(), issue.message(),
            issue.chapter_id(), issue.target_type(), issue.target_id()};
}

SceneWritingEngine::Review SceneWritingEngine::review(const NovelDocument& document, const QString& chapter_id,
                                                      const QString& candidate) const {
    // The document is deep-copied through a dict round trip, so the candidate replaces content
    // only in the copy. If no chapter has that id, the copy matches the original and no issue is
    // new.
    NovelDocument copy = NovelDocument::from_dict(document.to_dict());
    for (Chapter& chapter : copy.chapters)
        if (chapter.chapter_id == chapter_id) chapter.content = candidate;
    const QList<Character> characters = characters_.load_all();
    const QList<WorldEntry> world_entries = world_.load_all();
    const QList<MapEntry> map_entries = map_.load_all();
    const StoryDesignDocument design = design_.load();
    const QList<EntityLink> links = links_.load_all();
    const ConsistencyResult before = consistency_.analyze(document, characters, world_entries, map_entries, design, links);
    const ConsistencyResult after = consistency_.analyze(copy, characters, world_entries, map_entries, design, links);
    QSet<QStringList> stored;
    for (const NovelIssue& issue : before.issues) stored.insert(issue_key(issue));
    // The result starts with no new issues; checks and the full issue list come from the after
    // analysis.
    Review result{{}, after.checks, after.issues};
    for (const NovelIssue& issue : after.issues)
        if (!stored.contains(issue_key(issue))) result.new_issues.append(issue);
    return result;
}

SceneDraft SceneWritingEngine::write_scene(const ChapterPlan& plan, int scene_number, const QStringList& accepted_scene_texts,
                                           const SceneWriteOptions& options, const std::function<bool()>& cancel_check) {
    // The hash check runs before the scene number is validated.
    const PlannedBook book = load_planned(repository_, plan);
    if (scene_number < 1 || scene_number > plan.scenes().size())
        throw ValueError(QStringLiteral("場景編號超出規劃範圍"));
    const QStringList accepted = trimmed_all(accepted_scene_texts);
    // Scene 3 needs exactly two non-empty confirmed texts; scene 1 needs none.
    if (accepted.size() != scene_number - 1 || any_empty(accepted))
        throw RuntimeError(QStringLiteral("場景必須依順序逐一確認，不能跳過前一場"));
    const ScenePlan& scene = plan.scenes()[scene_number - 1];
    const int target = scene.target_length();

    const QString task = QStringLiteral("依已確認 Planning 撰寫 Scene ") + QString::number(scene_number) + QStringLiteral("《") +
                         scene.title() + QStringLiteral("》，約 ") + QString::number(target) +
                         QStringLiteral(" 字。場景目的：") + scene.goal();
    const QString mode = plan.action() == CONTINUATION ? CONTINUATION : QStringLiteral("rewrite");
    const QString context_request = task + QStringLiteral("\n") + plan.requirement();
    auto [context, dispatch] =
        orchestrator_->build_context(*context_builder_, context_request, mode, plan.chapter_id(), options.compute);
    // In small-model mode the organiser's output replaces the built context entirely.
    if (options.organizer_mode == SmallModelContextOrganizer::MODE_SMALL)
        context = organizer_.organize(context, context_request, options.small_model, cancel_check);
    const ComputeProfile profile = *NovelEngine::profile(dispatch.profile_key());
    const EngineRoutingResult routing = master_.route_scene(plan, scene, QStringLiteral("writing"));

    // The prompt continues from the tail of the last confirmed scene. For scene 1 it uses the tail
    // of the stored chapter, in rewrite mode too.
    const QString previous = text::right(accepted.isEmpty() ? book.chapter.content : accepted.last(), PREVIOUS_TEXT);
    const QString prompt = join_blocks({
        QStringLiteral("你是 Solvane Novel 的分場景正文引擎。\n"
                       "作者已確認以下全章 Planning；只寫目前這一場，不得提前寫後面的場景。\n"
                       "必須遵守人物狀態、能力限制、地點、時間線、伏筆與文風，不得改寫已確認的事實。\n"
                       "只輸出本場景的小說正文，不要標題、分析、JSON、Markdown 或寫作建議。\n"
                       "開頭要自然承接前一段結尾，結尾依規劃的銜接／場尾交棒，不要重複前一段已寫過的內容。"),
        lock_block(options.canonical_lock),
        routing.packet(),
        QStringLiteral("【程式整理的精簡證據包】\n") + context,
        QStringLiteral("【作者已確認的全章 Planning】\n") + plan.to_text(),
        QStringLiteral("【目前要寫的場景】\n") + scene.to_text(),
        QStringLiteral("【前一段結尾】\n") + (text::trimmed(previous).isEmpty() ? QStringLiteral("本章尚無正文") : previous),
        QStringLiteral("【作者要求】\n") + plan.requirement(),
    });
    QString draft = AutoWriterEngine::clean_draft(
        provider_->generate(prompt, profile.num_ctx, scene_output_limit(target), profile.timeout, cancel_check));
    if (draft.isEmpty()) throw RuntimeError(QStringLiteral("AI 沒有產生可用的場景正文"));
    if (text::length(draft) > MAX_SCENE) throw RuntimeError(QStringLiteral("單一場景草稿超過安全大小限制"));

    const QString policy_key = options.length_policy.value_or(QString());
    LengthCheck check = LengthControlEngine::check_scene(draft, target, policy_key);
    int supplements = 0;
    // Without a length policy, allowed is 0, so the first length check stands unchanged.
    const int allowed = options.length_policy ? std::clamp(options.max_supplements, 0, MAX_SUPPLEMENTS) : 0;
    while (!check.passed() && supplements < allowed) {
        ++supplements;
        const int counted = LengthControlEngine::count(draft);
        // The larger gap wins: with target 1500, a count of 1200 and a shortfall of 400, missing
        // is 400.
        const int missing = std::max(check.shortfall(), target - counted);
        const QString supplement_prompt = join_blocks({
            QStringLiteral("你是 Solvane Novel 的場景補寫引擎。程式已精確計算篇幅不足。\n"
                           "只補足缺少的事件細節、人物反應、本場景的感官細節或因果銜接。\n"
                           "不得改寫已完成的內容，不得重複開頭，不得提前寫下一場。\n"
                           "不得新增人物、能力、物品、地點或世界規則。\n"
                           "只輸出接續的正文。"),
            lock_block(options.canonical_lock),
            routing.packet(),
            QStringLiteral("【本場景規劃】\n") + scene.to_text(),
            QStringLiteral("【目前字數】") + QString::number(counted) + QStringLiteral(" 字\n【場景目標】") +
                QString::number(target) + QStringLiteral(" 字\n【本次至少補寫】約 ") + QString::number(missing) +
                QStringLiteral(" 字"),
            QStringLiteral("【目前場景正文】\n") + text::right(draft, SUPPLEMENT_SOURCE),
        });
        const QString answer = AutoWriterEngine::clean_draft(provider_->generate(
            supplement_prompt, profile.num_ctx, supplement_output_limit(missing), profile.timeout, cancel_check));
        // An empty answer ends the loop early and leaves the last check in place.
        if (answer.isEmpty()) break;
        draft = LengthControlEngine::append_supplement(draft, answer);
        // The size limit is checked again after every append, since each supplement grows the
        // draft.
        if (text::length(draft) > MAX_SCENE) throw RuntimeError(QStringLiteral("補寫後場景草稿超過安全大小限制"));
        check = LengthControlEngine::check_scene(draft, target, policy_key);
    }

    // The confirmed scenes and this draft are joined by blank lines. chapter_with then places them
    // after the stored text for a continuation, or uses them in its place for a rewrite.
    const QString scenes_text = text::trimmed((accepted + QStringList{draft}).join(BLANK_LINE));
    const QString candidate = chapter_with(plan, book.chapter.content, scenes_text);
    const Review found = review(book.document, plan.chapter_id(), candidate);

    QStringList warnings;
    // The warning appears only when the check still fails after the last supplement attempt.
    if (!check.passed())
        warnings.append(QStringLiteral("自動補寫 ") + QString::number(supplements) + QStringLiteral(" 次後仍只有 ") +
                        QString::number(check.actual()) + QStringLiteral(" 字；") + check.policy().label +
                        QStringLiteral("模式至少需要 ") + QString::number(check.minimum()) + QStringLiteral(" 字"));
    return SceneDraft({.scene_number = scene_number,
                       .scene_title = scene.title(),
                       .text = draft,
                       .accumulated_content = candidate,
                       .new_issues = found.new_issues,
                       .checks = found.checks,
                       .compute_label = profile.label,
                       .warnings = warnings,
                       .length_check = check,
                       .supplement_count = supplements,
                       .active_engines = routing.names(),
                       .engine_summary = routing.summary()});
}

AutoWriteProposal SceneWritingEngine::finalize(const ChapterPlan& plan, const QStringList& accepted_scene_texts) {
    const PlannedBook book = load_planned(repository_, plan);
    const QStringList accepted = trimmed_all(accepted_scene_texts);
    if (accepted.size() != plan.scenes().size() || any_empty(accepted))
        throw RuntimeError(QStringLiteral("所有場景都必須由作者逐一確認後才能組成完整草稿"));
    // The proposal keeps the stored chapter as its original and the full merged chapter as its
    // proposed text. It carries the plan's hash so later stages can test that it still matches its
    // source.
    const QString merged = LengthControlEngine::merge_segments(accepted);
    return AutoWriteProposal({.action = plan.action(),
                              .title = plan.chapter_title(),
                              .chapter_id = plan.chapter_id(),
                              .original_content = book.chapter.content,
                              .proposed_content = chapter_with(plan, book.chapter.content, merged),
                              .requirement = plan.requirement(),
                              .document_hash = plan.document_hash(),
                              .compute_label = plan.compute_label(),
                              .warnings = {},
                              .created_at = current_time()});
}
