/*
 * Routes a chapter plan or one scene to sub-engine keys. Each route starts from a fixed base set,
 * then adds keys for scene features and for topic words found in the text. build turns the key
 * list into activations taken from DEFINITIONS, each carrying the share that the division engine
 * allocates for the stage. The key list may hold duplicates, but build walks DEFINITIONS and tests
 * membership, so each definition appears at most once. EngineRoutingResult renders the activations
 * as the prompt packet, the share summary, or label lists filtered by layer. Nothing here calls a
 * model or reads files.
 */
#include "app/novel_ai/workflow/master_writing_engine.h"

#include "app/common/text.h"
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "app/novel_ai/workflow/chapter_plan.h"

#include <algorithm>

namespace {

// Stage names: route_plan passes PLANNING, while route_scene compares its stage argument against
// WRITING and REVISION.
const QString PLANNING = QStringLiteral("planning");
const QString WRITING = QStringLiteral("writing");
const QString REVISION = QStringLiteral("revision");

// Matches by substring, so one-character words such as "戰" hit inside any longer word. An empty
// word list gives false.
bool any_word(const QString& examined, const QStringList& words) {
    return std::any_of(words.cbegin(), words.cend(), [&examined](const QString& word) { return examined.contains(word); });
}

// The sub-engines that the topic words of a text call in.
QStringList topic_keys(const QString& examined) {
    // Groups are tested in a fixed order and may overlap. "招式" is in both ACTION_WORDS and
    // SKILL_WORDS, so a text containing it yields action, conflict and skill.
    QStringList keys;
    if (any_word(examined, MasterWritingEngine::DUNGEON_WORDS))
        keys << QStringLiteral("instance") << QStringLiteral("location") << QStringLiteral("region")
             << QStringLiteral("scene_description");
    if (any_word(examined, MasterWritingEngine::ACTION_WORDS)) keys << QStringLiteral("action") << QStringLiteral("conflict");
    if (any_word(examined, MasterWritingEngine::ITEM_WORDS)) keys << QStringLiteral("item");
    if (any_word(examined, MasterWritingEngine::SKILL_WORDS)) keys << QStringLiteral("skill");
    if (any_word(examined, MasterWritingEngine::INNER_WORDS))
        keys << QStringLiteral("inner_emotion") << QStringLiteral("expression");
    // world_rule is triggered by either of two words directly rather than by a word list.
    if (examined.contains(QStringLiteral("世界")) || examined.contains(QStringLiteral("規則")))
        keys << QStringLiteral("world_rule");
    return keys;
}

// Any layer other than SYSTEM_LAYER is shown as the AI layer, unknown values included.
QString layer_text(const QString& layer) {
    return layer == EngineDivisionEngine::SYSTEM_LAYER ? QStringLiteral("程式／規則") : QStringLiteral("AI 文學判斷");
}

// The share's name follows the same two-way split: data weight for the system layer, creative
// weight for everything else.
QString share_name(const QString& layer) {
    return layer == EngineDivisionEngine::SYSTEM_LAYER ? QStringLiteral("資料權重") : QStringLiteral("創作比重");
}

// Gives "label ratio%" entries of one layer joined by "、". If no activation is in that layer, the
// result is empty and the summary line ends at its colon.
QString shares_of(const QList<EngineActivation>& activations, const QString& layer) {
    QStringList parts;
    for (const EngineActivation& activation : activations)
        if (activation.layer == layer) parts.append(activation.label + QStringLiteral(" ") + QString::number(activation.ratio) + QStringLiteral("%"));
    return parts.join(QStringLiteral("、"));
}

// An empty layer means no filter; names() relies on this to list every activation.
QStringList labels_of(const QList<EngineActivation>& activations, const QString& layer = QString()) {
    QStringList labels;
    for (const EngineActivation& activation : activations)
        if (layer.isEmpty() || activation.layer == layer) labels.append(activation.label);
    return labels;
}

}  // namespace

QString EngineActivation::to_text() const {
    return QStringLiteral("- P") + QString::number(priority) + QStringLiteral("｜") + label + QStringLiteral("｜") +
           layer_text(layer) + QStringLiteral("｜") + share_name(layer) + QStringLiteral(" ") + QString::number(ratio) +
           QStringLiteral("%\n  啟用原因：") + reason + QStringLiteral("\n  任務：") + instruction;
}

QStringList EngineRoutingResult::names() const {
    return labels_of(activations);
}

QStringList EngineRoutingResult::system_names() const {
    return labels_of(activations, EngineDivisionEngine::SYSTEM_LAYER);
}

QStringList EngineRoutingResult::ai_names() const {
    return labels_of(activations, EngineDivisionEngine::AI_LAYER);
}

// Three fixed header lines come first, then each activation's to_text in the order build sorted
// them.
QString EngineRoutingResult::packet() const {
    QStringList lines = {QStringLiteral("【小說總引擎動態調度】"),
                         QStringLiteral("程式／規則引擎先提供確定資料；AI 只在同一次生成中負責判斷、表達與複查。"),
                         QStringLiteral("未啟用的引擎不得擅自新增對應設定。")};
    for (const EngineActivation& activation : activations) lines.append(activation.to_text());
    return lines.join(QLatin1Char('\n'));
}

QString EngineRoutingResult::summary() const {
    return QStringLiteral("系統資料分工（合計100%）：") + shares_of(activations, EngineDivisionEngine::SYSTEM_LAYER) +
           QStringLiteral("\nAI創作分工（合計100%）：") + shares_of(activations, EngineDivisionEngine::AI_LAYER);
}

// Each entry holds key, label, layer, priority and instruction, in the order build reads them.
// Ties in priority, such as item/skill at 89 and expression/inner_emotion at 76, are later broken
// by label in code-point order.
const QList<EngineDefinition> MasterWritingEngine::DEFINITIONS = {
    {"canon", "正典鎖定引擎", "system", 100, "鎖定人物、能力、物品、位置、時間線與世界規則"},
    {"continuity", "承接上章引擎", "system", 98, "使用上一章結尾與事件索引建立自然承接"},
    {"character", "人物正典引擎", "system", 96, "只讀人物庫中的性格、狀態、能力、弱點與關係"},
    {"location", "地點引擎", "system", 94, "讀取本場地點、城市與相鄰地點資料"},
    {"region", "地區引擎", "system", 92, "讀取區域、勢力分布、交通、氣候與地貌"},
    {"instance", "副本引擎", "system", 91, "鎖定副本入口、區域、機制、敵人、獎勵與離開條件"},
    {"relationship", "人物關係引擎", "system", 90, "讀取人物關係與目前互動狀態"},
    {"item", "物品裝備引擎", "system", 89, "確認物品持有者、能力、限制及目前狀態"},
    {"skill", "招式能力引擎", "system", 89, "確認招式使用者、效果、條件、消耗與限制"},
    {"timeline", "時間線引擎", "system", 88, "確認事件先後、時間、人物位置與狀態變化"},
    {"world_rule", "世界規則引擎", "system", 87, "套用本場相關世界規則，禁止臨時改規則"},
    {"foreshadow", "伏筆引擎", "system", 86, "只使用已登記伏筆，判斷本場埋設、遞進或回收位置"},
    {"consistency", "一致性引擎", "system", 85, "生成後比對正典、狀態、名稱、能力與時間線"},
    {"narration", "述說引擎", "ai", 80, "選擇敘事焦點，清楚呈現因果而不堆砌說明"},
    {"scene_description", "場景描寫引擎", "ai", 78, "依正典地點加入必要的空間與感官細節"},
    {"dialogue", "對話引擎", "ai", 77, "依人物性格、關係與目的設計可辨識的對話"},
    {"expression", "表情與外顯情緒引擎", "ai", 76, "用表情、停頓與細微反應表達情緒，避免直接貼標籤"},
    {"inner_emotion", "內心與情緒引擎", "ai", 76, "依人物動機呈現內在衝突，不改變既有人格"},
    {"action", "動作引擎", "ai", 75, "以清楚的動作主體、空間位置、結果與代價推進場景"},
    {"conflict", "衝突引擎", "ai", 74, "維持目標、阻力、選擇與後果的因果鏈"},
    {"pacing", "節奏引擎", "ai", 72, "調整段落長短、資訊密度與張弛，避免平均用力"},
    {"style", "文風引擎", "ai", 70, "遵守本書視角、語調、句型、用字與禁用規則"},
    {"hook", "章末鉤子引擎", "ai", 69, "以未完成行動、關鍵發現或代價形成下一章推力"},
};

// All five word lists are matched as substrings of the examined text by any_word.
const QStringList MasterWritingEngine::DUNGEON_WORDS = {"副本", "迷宮", "地下城", "關卡", "秘境", "遺跡", "塔內"};
const QStringList MasterWritingEngine::ACTION_WORDS = {"戰", "追", "逃", "攻擊", "阻攔", "危機", "怪物", "敵人", "招式"};
const QStringList MasterWritingEngine::ITEM_WORDS = {"物品", "道具", "武器", "裝備", "鑰匙", "遺物", "獎勵"};
const QStringList MasterWritingEngine::SKILL_WORDS = {"能力", "技能", "招式", "法術", "天賦", "力量", "消耗"};
const QStringList MasterWritingEngine::INNER_WORDS = {"內心", "猶豫", "恐懼", "懷疑", "痛苦", "抉擇", "秘密"};

// The eleven base keys are always active. Topic words in the requirement add more, so "進入副本" adds
// instance, location, region and scene_description. Location and region are added only when a lock
// is given and it names at least one location.
EngineRoutingResult MasterWritingEngine::route_plan(const QString& requirement, const CanonicalLock* canonical_lock) const {
    QStringList keys = {"canon", "continuity", "character", "timeline", "world_rule", "foreshadow",
                        "narration", "conflict", "pacing", "style", "hook"};
    keys += topic_keys(requirement);
    if (canonical_lock && !canonical_lock->location_names.isEmpty()) keys << QStringLiteral("location") << QStringLiteral("region");
    return build(keys, PLANNING, QStringLiteral("建立整章故事骨架"));
}

EngineRoutingResult MasterWritingEngine::route_scene(const ChapterPlan& plan, const ScenePlan& scene,
                                                     const QString& stage) const {
    // Topic words are searched across the plan's requirement, objective and chapter hook together
    // with the scene's own text.
    const QString examined = QStringList{plan.requirement(), plan.objective(), plan.chapter_hook(), scene.to_text()}.join(
        QLatin1Char('\n'));
    QStringList keys = {"canon", "character", "timeline", "consistency", "narration", "pacing", "style"};
    // Only the first scene activates continuity, the engine that bridges from the previous
    // chapter.
    if (scene.number() == 1) keys << QStringLiteral("continuity");
    if (!scene.location().isEmpty())
        keys << QStringLiteral("location") << QStringLiteral("region") << QStringLiteral("scene_description");
    if (scene.characters().size() >= 2) keys << QStringLiteral("relationship") << QStringLiteral("dialogue");
    if (!scene.emotion().isEmpty()) keys << QStringLiteral("expression") << QStringLiteral("inner_emotion");
    if (!scene.conflict().isEmpty()) keys << QStringLiteral("conflict") << QStringLiteral("action");
    if (!scene.foreshadows().isEmpty()) keys << QStringLiteral("foreshadow");
    // The last scene, whose number equals the scene count, always gets foreshadow and hook.
    if (scene.number() == plan.scenes().size()) keys << QStringLiteral("foreshadow") << QStringLiteral("hook");
    keys += topic_keys(examined);
    // A revision pass forces these five engines whatever the scene holds. Any stage other than
    // WRITING receives the revision reason text.
    if (stage == REVISION)
        keys << QStringLiteral("foreshadow") << QStringLiteral("hook") << QStringLiteral("pacing") << QStringLiteral("style")
             << QStringLiteral("expression");
    return build(keys, stage, stage == WRITING ? QStringLiteral("逐場景正文") : QStringLiteral("伏筆、鉤子與文風修整"));
}

// Keys absent from DEFINITIONS are dropped without notice. A definition missing from the allocated
// shares gets ratio 0. The stable sort orders by priority, highest first, then by label in
// code-point order.
EngineRoutingResult MasterWritingEngine::build(const QStringList& keys, const QString& stage, const QString& reason) const {
    const QMap<QString, int> shares = division_.allocate(keys, DEFINITIONS, stage);
    EngineRoutingResult result{stage, {}};
    for (const EngineDefinition& definition : DEFINITIONS) {
        if (!keys.contains(definition.key)) continue;
        result.activations.append({definition.key, definition.label, definition.layer, definition.priority, reason,
                                   definition.instruction, shares.value(definition.key, 0)});
    }
    std::stable_sort(result.activations.begin(), result.activations.end(),
                     [](const EngineActivation& a, const EngineActivation& b) {
                         if (a.priority != b.priority) return a.priority > b.priority;
                         return text::compare_code_points(a.label, b.label) < 0;
                     });
    return result;
}
