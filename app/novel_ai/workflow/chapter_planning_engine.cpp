/*
 * Plans one chapter as writable scenes with a single model call. create_plan loads the novel,
 * finds the chapter, normalises the request and builds the evidence context through the
 * orchestrator; the small-model organiser can condense that context. It then routes the writing
 * sub-engines and sends one prompt that opens with prompt_rules. read_answer takes the asked-for
 * JSON or salvages plain text, and build_scenes turns the scene objects into ScenePlan values with
 * split lengths. The anonymous-namespace helpers turn model JSON values into trimmed, capped text
 * and lists, and the returned plan carries the document hash and a fresh id without anything being
 * stored.
 */
#include "app/novel_ai/workflow/chapter_planning_engine.h"

#include "app/auto_writer/auto_writer_engine.h"
#include "app/books/book_paths.h"
#include "app/chapters/chapter.h"
#include "app/chapters/novel_document.h"
#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/text.h"
#include "app/novel_ai/ai_json.h"
#include "app/novel_ai/ai_json_values.h"
#include "app/novel_ai/context/ai_task_orchestrator.h"
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "app/novel_ai/context/novel_context_builder.h"
#include "app/novel_ai/creative/novel_engine.h"
#include "app/novel_ai/ollama_novel_provider.h"
#include "app/novel_ai/workflow/organizer_endpoint.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

// These are the only two actions create_plan accepts; any other action string is rejected with
// ValueError before any context is built or model called.
const QString CONTINUE_ACTION = QStringLiteral("continue");
const QString REWRITE_ACTION = QStringLiteral("rewrite");
const QString FENCE = QStringLiteral("```");

// One padding row for build_scenes; the members point at UTF-16 literals with static storage, so a
// row owns nothing.
struct TemplateScene {
    const char16_t* title;
    const char16_t* goal;
    const char16_t* story_function;
};

// The scene added at position 2 to 6 when the answer has fewer than the desired count.
const TemplateScene TEMPLATE_SCENES[] = {
    {u"衝突與高潮", u"推進主要衝突至本章高潮", u"章節高潮"},
    {u"伏筆與鉤子", u"處理伏筆並形成章末鉤子", u"伏筆／章末鉤子"},
    {u"後續推進", u"延續因果並深化人物選擇", u"劇情推進"},
    {u"結果與代價", u"呈現本章事件結果與代價", u"結果／代價"},
    {u"章末收束", u"留下明確的下一章推力", u"章末鉤子"},
};

// toStdString converts to UTF-8, so Chinese text keeps its characters inside the JSON objects
// built here.
ordered_json json_text(const QString& value) {
    return value.toStdString();
}

ordered_json json_list(const QStringList& values) {
    ordered_json list = ordered_json::array();
    for (const QString& value : values) list.push_back(json_text(value));
    return list;
}

// A field where text belongs: the house reading of model values (a string as it is, a non-zero
// number as JSON writes it, a list's items joined by "、", an object's members as "key：text"; null,
// true, false, zero and empty structures give nothing), trimmed and cut.
QString field_text(const ordered_json& object, const char* key) {
    // MAX_FIELD is passed to ai_readable_text and the trimmed result is cut to MAX_FIELD again, so
    // the field never exceeds MAX_FIELD characters whatever that call returns.
    const ordered_json& value = ai_member(object, key);
    return text::left(text::trimmed(ai_readable_text(value, ChapterPlanningEngine::MAX_FIELD)),
                      ChapterPlanningEngine::MAX_FIELD);
}

// A list field: a list's items as text without repeats, or a text cut at 、 , ， ; ；.
QStringList field_list(const ordered_json& object, const char* key) {
    const ordered_json& value = ai_member(object, key);
    QStringList items;
    // Array path: each item is read on its own, and blank items and repeats are dropped in
    // first-seen order, so ["a", " a ", ""] gives one name.
    if (value.is_array()) {
        QSet<QString> seen;
        for (const ordered_json& item : value) {
            const QString name = text::trimmed(
                text::left(text::trimmed(ai_readable_text(item, ChapterPlanningEngine::MAX_FIELD)), ChapterPlanningEngine::MAX_FIELD));
            if (name.isEmpty() || seen.contains(name)) continue;
            seen.insert(name);
            items.append(name);
        }
        return items;
    }
    // Any other value is read as one text of up to four fields' length and split; unlike the array
    // path this keeps repeats, so "a、a" gives two entries.
    static const QRegularExpression separators(QStringLiteral("[、,，;；]"));
    const QString joined = ai_readable_text(value, ChapterPlanningEngine::MAX_FIELD * 4);
    for (const QString& piece : joined.split(separators)) {
        const QString name = text::trimmed(piece);
        if (!name.isEmpty()) items.append(text::trimmed(text::left(name, ChapterPlanningEngine::MAX_FIELD)));
    }
    return items;
}

// Only an answer that starts with a fence after trimming is changed. The leading pattern also
// removes an optional json tag in any letter case and the whitespace after it, and the trailing
// pattern matches only a fence at the very end, so fences inside the text remain.
QString strip_fence(const QString& answer) {
    QString text = text::trimmed(answer);
    if (!text.startsWith(FENCE)) return text;
    static const QRegularExpression leading(QStringLiteral("^```(?:[jJ][sS][oO][nN])?\\s*"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression trailing(QStringLiteral("\\s*```\\z"), QRegularExpression::UseUnicodePropertiesOption);
    text.remove(leading);
    text.remove(trailing);
    return text;
}

// Strips spaces, hyphens and tabs at both ends.
QString strip_marks(const QString& piece) {
    // This runs on the plain-text pieces so that bullet dashes and padding disappear, while
    // newlines and other characters inside the piece are kept.
    const auto is_mark = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    qsizetype end = piece.size();
    while (start < end && is_mark(piece[start])) ++start;
    while (end > start && is_mark(piece[end - 1])) --end;
    return piece.mid(start, end - start);
}

// This is the skeleton of a salvaged answer: the objective falls back to the requirement, curve
// and hook take fixed notes for the author, and scenes starts empty for the caller to fill.
ordered_json fallback_object(const QString& requirement, const char16_t* curve, const char16_t* hook) {
    ordered_json object = ordered_json::object();
    object["objective"] = json_text(requirement);
    object["emotion_curve"] = json_text(QString::fromUtf16(curve));
    object["chapter_hook"] = json_text(QString::fromUtf16(hook));
    object["scenes"] = ordered_json::array();
    return object;
}

ordered_json scene_object(const QString& title, const QString& goal) {
    ordered_json scene = ordered_json::object();
    scene["title"] = json_text(title);
    scene["goal"] = json_text(goal);
    return scene;
}

}  // namespace

// create_plan uses these when the request gives no goal list or an empty one; build_scenes then
// also copies them into each template scene's constraints.
const QStringList ChapterPlanningEngine::DEFAULT_STRUCTURE_GOALS = {
    QStringLiteral("承接上章"), QStringLiteral("建立本章開場核心"), QStringLiteral("推進至章節高潮"),
    QStringLiteral("解開適合在本章回收的伏筆"), QStringLiteral("埋下新伏筆"), QStringLiteral("以章末鉤子收尾"),
};

// The provider argument is moved into provider_, so every later initialiser must read *provider_;
// without an argument the organiser's endpoint comes from the default Ollama provider.
ChapterPlanningEngine::ChapterPlanningEngine(const QString& project_root, std::shared_ptr<NovelProvider> provider)
    : project_root_(QDir::cleanPath(QFileInfo(project_root).absoluteFilePath())),
      provider_(provider ? std::move(provider) : std::make_shared<OllamaNovelProvider>()),
      repository_(BookPaths(project_root_).novel()),
      context_builder_(std::make_unique<NovelContextBuilder>(project_root_)),
      orchestrator_(std::make_unique<AITaskOrchestrator>()),
      organizer_(organizer_endpoint_of(*provider_)) {}

ChapterPlanningEngine::~ChapterPlanningEngine() = default;

// The target is split evenly, the remainder goes one each to the first scenes, and each part is
// raised to MIN_SCENE_LENGTH. For example 1000 in 3 gives 334, 333, 333, while 300 in 2 gives 150
// each, raised to 250, so the total can exceed the target. A count of zero or less gives an empty
// list.
QList<int> ChapterPlanningEngine::split_length(int target_length, int scene_count) {
    QList<int> lengths;
    if (scene_count <= 0) return lengths;
    for (int i = 0; i < scene_count; ++i)
        lengths.append(std::max(MIN_SCENE_LENGTH, target_length / scene_count + (i < target_length % scene_count ? 1 : 0)));
    return lengths;
}

int ChapterPlanningEngine::output_limit(int profile_limit) {
    return std::clamp(profile_limit, 1000, 2200);
}

PlanAnswer ChapterPlanningEngine::read_answer(const QString& answer, const QString& requirement) {
    // Fences are removed before parsing, and this unfenced text is also what the plain-text
    // reading splits.
    const QString text = strip_fence(answer);
    try {
        ordered_json object = parse_ai_json_object(text);
        // Parsed JSON that is not an object with a scenes array does not end the reading: control
        // falls through and the whole text is read as plain text.
        if (object.is_object() && object.contains("scenes") && object["scenes"].is_array()) return {std::move(object), {}};
    } catch (const AIJSONParseError&) {
        // Not the asked-for JSON: read as plain text below.
    }

    // The pattern splits at a newline followed by "Scene 2", "場景 2", "2." or "2、". The lookahead
    // leaves the marker at the start of the next piece, so "1. 開場\n2. 衝突" yields two pieces that
    // both keep their numbers.
    static const QRegularExpression marker(QStringLiteral("\\n(?=(?:Scene|場景)\\s*\\d+|\\d+[.、])"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    QStringList pieces;
    for (const QString& raw : text.split(marker)) {
        const QString piece = strip_marks(raw);
        if (!text::trimmed(piece).isEmpty()) pieces.append(piece);
    }
    // Two or more pieces become scenes titled by position, at most six, each goal cut to
    // MAX_PIECE_GOAL; further pieces are dropped.
    if (pieces.size() >= 2) {
        ordered_json object = fallback_object(requirement, u"依 AI 原始規劃逐步推進", u"依最後場景形成章末鉤子");
        for (qsizetype i = 0; i < std::min<qsizetype>(6, pieces.size()); ++i)
            object["scenes"].push_back(
                scene_object(QStringLiteral("場景 ") + QString::number(i + 1), text::left(pieces[i], MAX_PIECE_GOAL)));
        return {std::move(object), QStringLiteral("AI 未依標準 JSON 回答，已安全轉成可確認的場景規劃")};
    }
    // A single piece means no markers matched, so the whole text becomes one scene to confirm;
    // only an empty or all-blank answer reaches the throw.
    if (!text::trimmed(text).isEmpty()) {
        ordered_json object = fallback_object(requirement, u"請作者確認 AI 原始規劃", u"請作者確認");
        object["scenes"].push_back(scene_object(QStringLiteral("待確認場景"), text::left(text, MAX_PIECE_GOAL)));
        return {std::move(object), QStringLiteral("AI 未依標準 JSON 回答，已保留成單一待確認場景；尚未寫入小說")};
    }
    throw RuntimeError(QStringLiteral("AI 沒有回傳規劃內容；小說沒有變更"));
}

QList<ScenePlan> ChapterPlanningEngine::build_scenes(const ordered_json& answer, int target_length,
                                                     std::optional<int> desired_count, const QStringList& structure_goals) {
    // Pointers let the model's scenes and the locally built templates share one list without
    // copying; entries that are not objects are skipped silently.
    QList<const ordered_json*> objects;
    const ordered_json& scenes = ai_member(answer, "scenes");
    if (scenes.is_array())
        for (const ordered_json& scene : scenes)
            if (scene.is_object()) objects.append(&scene);
    if (objects.isEmpty()) throw RuntimeError(QStringLiteral("AI 規劃沒有可用場景，請調整要求後重新產生"));
    // The MAX_SCENES cap applies first; the desired count then cuts further or pads.
    if (objects.size() > MAX_SCENES) objects.resize(MAX_SCENES);

    std::vector<ordered_json> templates;
    if (desired_count) {
        if (objects.size() > *desired_count) objects.resize(*desired_count);
        // The reserve is needed because objects later holds pointers into templates. The loop
        // pushes at most the desired count minus the current size, so no reallocation moves the
        // elements.
        templates.reserve(*desired_count);
        for (qsizetype position = objects.size() + 1; position <= *desired_count; ++position) {
            // Position n takes row n-2, clamped to the table: with 2 model scenes and a desired
            // count of 5, positions 3, 4 and 5 use rows 1, 2 and 3.
            const TemplateScene& row = TEMPLATE_SCENES[std::clamp<qsizetype>(position - 2, 0, 4)];
            ordered_json scene = scene_object(QString::fromUtf16(row.title), QString::fromUtf16(row.goal));
            scene["story_function"] = json_text(QString::fromUtf16(row.story_function));
            // Template scenes have no model-written constraints, so they carry the structure goals
            // instead.
            scene["constraints"] = json_list(structure_goals);
            templates.push_back(std::move(scene));
        }
        for (const ordered_json& scene : templates) objects.append(&scene);
    }

    // Lengths are split over the final count, template scenes included.
    const QList<int> lengths = split_length(target_length, int(objects.size()));
    QList<ScenePlan> built;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const ordered_json& scene = *objects[i];
        const int number = int(i + 1);
        QString title = field_text(scene, "title");
        // A blank title falls back to the scene number and a blank goal to the title, so every
        // ScenePlan has both.
        if (title.isEmpty()) title = QStringLiteral("場景 ") + QString::number(number);
        QString goal = field_text(scene, "goal");
        if (goal.isEmpty()) goal = title;
        built.append(ScenePlan({.number = number,
                                .title = title,
                                .goal = goal,
                                .story_function = field_text(scene, "story_function"),
                                .characters = field_list(scene, "characters"),
                                .location = field_text(scene, "location"),
                                .conflict = field_text(scene, "conflict"),
                                .emotion = field_text(scene, "emotion"),
                                .constraints = field_list(scene, "constraints"),
                                .foreshadows = field_list(scene, "foreshadows"),
                                .transition = field_text(scene, "transition"),
                                .target_length = lengths[i]}));
    }
    return built;
}

QString ChapterPlanningEngine::prompt_rules(const QStringList& structure_goals, std::optional<int> desired_count) {
    QStringList lines = {
        QStringLiteral("你是 Solvane Novel 的章節規劃引擎。先規劃，不寫小說正文。"),
        QStringLiteral("資料已由程式查詢與篩選；請先在心中依優先順序衡量證據，再開始規劃。"),
        QStringLiteral("只能使用證據包中的事實；新的想法只能作為建議，不得改寫既有設定。"),
        QStringLiteral("創作格式必須依序涵蓋：") + structure_goals.join(QStringLiteral(" → ")) + QStringLiteral("。"),
        desired_count ? QStringLiteral("必須拆成剛好 ") + QString::number(*desired_count) + QStringLiteral(" 個可獨立寫作的場景。")
                      : QStringLiteral("把章節拆成 2 至 6 個可獨立寫作的場景。"),
        QStringLiteral("每個場景都要有清楚的因果與銜接，並寫明它在本章的功能。"),
        QStringLiteral("只輸出一個 JSON 物件，不要 Markdown、註解或額外文字。格式如下："),
        QStringLiteral("{\"objective\":\"章節目的\",\"emotion_curve\":\"情緒曲線\",\"chapter_hook\":\"章末鉤子\",\"scenes\":[{"
                       "\"title\":\"場景名稱\",\"goal\":\"場景目的\",\"story_function\":\"承接／開場／高潮／伏筆／鉤子\","
                       "\"characters\":[\"人物\"],\"location\":\"地點\",\"conflict\":\"衝突\",\"emotion\":\"情緒\","
                       "\"constraints\":[\"限制\"],\"foreshadows\":[\"伏筆\"],\"transition\":\"如何銜接下一場\"}]}"),
    };
    return lines.join(QLatin1Char('\n'));
}

ChapterPlan ChapterPlanningEngine::create_plan(const ChapterPlanRequest& request, const std::function<bool()>& cancel_check) {
    // The document is loaded once and reused for the hash at the end, so the hash describes the
    // text this plan was built from.
    const NovelDocument document = repository_.load();
    const Chapter* chapter = nullptr;
    // The loop has no break, so when ids repeat the last matching chapter wins.
    for (const Chapter& candidate : document.chapters)
        if (candidate.chapter_id == request.chapter_id) chapter = &candidate;
    if (!chapter) throw ValueError(QStringLiteral("找不到選取的章節"));
    // The action is checked after the chapter lookup, so an unknown chapter is reported first.
    if (request.action != REWRITE_ACTION && request.action != CONTINUE_ACTION)
        throw ValueError(QStringLiteral("章節 Planning 目前只支援續寫或重寫"));

    QString requirement = text::trimmed(request.requirement);
    if (requirement.isEmpty()) requirement = AutoWriterEngine::default_requirement(request.action);
    // Target and scene count are held to fixed ranges here, so build_scenes and split_length only
    // see those ranges; a scene_count of 9, for example, becomes 6.
    const int target = std::clamp(request.target_length, AutoWriterEngine::MIN_TARGET, AutoWriterEngine::MAX_TARGET);
    std::optional<int> desired;
    if (request.scene_count) desired = std::clamp(*request.scene_count, 2, 6);
    QStringList goals;
    // Blank goals are dropped. Only a missing or empty list falls back to the defaults, so a list
    // of only blank entries leaves goals empty.
    for (const QString& goal : request.structure_goals.value_or(QStringList()))
        if (const QString kept = text::trimmed(goal); !kept.isEmpty()) goals.append(kept);
    if (!request.structure_goals || request.structure_goals->isEmpty()) goals = DEFAULT_STRUCTURE_GOALS;

    // The task text is passed to the context build and is also appended as the last section of the
    // prompt.
    QString task = QStringLiteral("規劃《") + chapter->title + QStringLiteral("》的分場景寫作方案。動作：") +
                   (request.action == CONTINUE_ACTION ? QStringLiteral("續寫章節") : QStringLiteral("重寫章節")) +
                   QStringLiteral("；總篇幅約 ") + QString::number(target) + QStringLiteral(" 字；作者要求：") + requirement;
    if (desired) task += QStringLiteral("；固定拆成 ") + QString::number(*desired) + QStringLiteral(" 個場景");

    auto [context, dispatch] = orchestrator_->build_context(*context_builder_, task, QStringLiteral("outline"),
                                                            chapter->chapter_id, request.compute);
    // Only the exact small mode runs the organiser, with the same cancel check; any other value
    // keeps the orchestrator's context unchanged.
    if (request.organizer_mode == SmallModelContextOrganizer::MODE_SMALL)
        context = organizer_.organize(context, task, request.small_model, cancel_check);
    // The profile picked by the dispatch supplies the context size, the output budget and the
    // timeout of the single generate call.
    const ComputeProfile profile = *NovelEngine::profile(dispatch.profile_key());
    const EngineRoutingResult routing = master_.route_plan(requirement, request.canonical_lock);

    // The prompt is assembled in this order: fixed rules, the canonical lock summary when given,
    // the routing packet, the condensed evidence and finally the task.
    QString prompt = prompt_rules(goals, desired);
    if (request.canonical_lock) prompt += QStringLiteral("\n\n") + request.canonical_lock->summary();
    prompt += QStringLiteral("\n\n") + routing.packet() + QStringLiteral("\n\n【程式整理的精簡證據包】\n") + context +
              QStringLiteral("\n\n【Planning 任務】\n") + task;
    const QString answer =
        provider_->generate(prompt, profile.num_ctx, output_limit(profile.num_predict), profile.timeout, cancel_check);

    // read_answer and build_scenes can still throw after the model has answered; nothing has been
    // stored at that point.
    const PlanAnswer reading = read_answer(answer, requirement);
    const QList<ScenePlan> scenes = build_scenes(reading.object, target, desired, goals);
    // A blank objective from the model falls back to the requirement.
    QString objective = field_text(reading.object, "objective");
    if (objective.isEmpty()) objective = requirement;
    // The raw answer is kept unfenced-or-not as returned, cut to MAX_RAW_ANSWER, with at most one
    // warning from read_answer; each call gets a new plan id.
    return ChapterPlan({.chapter_id = chapter->chapter_id,
                        .chapter_title = chapter->title,
                        .action = request.action,
                        .requirement = requirement,
                        .target_length = target,
                        .objective = objective,
                        .emotion_curve = field_text(reading.object, "emotion_curve"),
                        .chapter_hook = field_text(reading.object, "chapter_hook"),
                        .scenes = scenes,
                        .document_hash = AutoWriterEngine::document_hash(document),
                        .compute_label = profile.label,
                        .raw_answer = text::left(answer, MAX_RAW_ANSWER),
                        .warnings = reading.warning.isEmpty() ? QStringList() : QStringList{reading.warning},
                        .structure_goals = goals,
                        .active_engines = routing.names(),
                        .plan_id = new_id()});
}
