/*
 * Chooses, by fixed rules and with no model call, which sections of book data an AI request needs
 * and how much evidence it may carry, then builds the prompt context from them. dispatch merges a
 * mode's row of sections with the sections whose keywords appear in the request, then picks a
 * compute profile and its character limit. build_context runs dispatch, asks a per-book cached
 * evidence packet builder for the packet, and puts the dispatch and packet summaries in front of
 * it. filter_context cuts such a text down to chosen 【heading】 blocks, matching each heading
 * against the labels in SECTION_HEADINGS.
 */
#include "app/novel_ai/context/ai_task_orchestrator.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/context/novel_context_builder.h"
#include "app/novel_ai/context/novel_evidence_packet_builder.h"

#include <QSet>

#include <algorithm>

namespace {

// Turns UTF-16 literals into a QStringList for the keyword table below.
QStringList words(std::initializer_list<const char16_t*> list) {
    QStringList out;
    for (const char16_t* word : list) out.append(QString::fromUtf16(word));
    return out;
}

// The three profile keys. dispatch takes a requested compute only when it equals one of them
// exactly, and CONTEXT_LIMITS is looked up by them.
const QString LOW = QStringLiteral("low");
const QString MEDIUM = QStringLiteral("medium");
const QString HIGH = QStringLiteral("high");

// Modes whose tasks reason across many pages of book data.
const QStringList COMPLEX_MODES = {QStringLiteral("link"), QStringLiteral("outline"), QStringLiteral("rewrite"),
                                   QStringLiteral("continue"), QStringLiteral("consistency")};

}  // namespace

QString AITaskDispatch::route_label() const { return f_.section_labels.join(QStringLiteral("、")); }

QString AITaskDispatch::prompt_summary() const {
    return QStringLiteral("算力配置：") + f_.profile_key + QStringLiteral("\n本次調閱：") + route_label() +
           QStringLiteral("\n調度依據：") + f_.reasons.join(QStringLiteral("；"));
}

// Order matters. dispatch lists the chosen sections in this order, and filter_context keeps a
// block only when its 【…】 heading text equals one of these labels.
const AITaskOrchestrator::Table AITaskOrchestrator::SECTION_HEADINGS = {
    {QStringLiteral("book"), QStringLiteral("小說名稱")},
    {QStringLiteral("characters"), QStringLiteral("人物資料")},
    {QStringLiteral("world"), QStringLiteral("世界設定資料庫")},
    {QStringLiteral("map"), QStringLiteral("地圖分布資料")},
    {QStringLiteral("relations"), QStringLiteral("人物關係圖")},
    {QStringLiteral("links"), QStringLiteral("跨資料聯動")},
    {QStringLiteral("story"), QStringLiteral("故事設計引擎")},
    {QStringLiteral("foreshadows"), QStringLiteral("伏筆生命週期")},
    {QStringLiteral("outline"), QStringLiteral("大綱落地與章節目標")},
    {QStringLiteral("style"), QStringLiteral("使用者啟用的小說文章資料庫風格證據")},
    {QStringLiteral("research"), QStringLiteral("使用者核准的網路研究參考庫")},
    {QStringLiteral("state"), QStringLiteral("故事狀態時間軸")},
    {QStringLiteral("chapters"), QStringLiteral("章節總覽")},
    {QStringLiteral("selected"), QStringLiteral("目前選取章節")},
};

// Characters of evidence per profile; dispatch copies the matching value into context_limit.
const QList<QPair<QString, int>> AITaskOrchestrator::CONTEXT_LIMITS = {{LOW, 10000}, {MEDIUM, 26000}, {HIGH, 55000}};

// Sections each mode always reads, on top of book and chapters. A mode not listed here falls back
// to the first row, brainstorm.
const AITaskOrchestrator::SectionTable AITaskOrchestrator::MODE_SECTIONS = {
    {QStringLiteral("brainstorm"), {"characters", "world", "story", "outline", "chapters"}},
    {QStringLiteral("plot"), {"characters", "story", "foreshadows", "outline", "state", "chapters"}},
    {QStringLiteral("continue"),
     {"characters", "world", "links", "story", "outline", "style", "state", "chapters", "selected"}},
    {QStringLiteral("rewrite"), {"characters", "world", "style", "state", "chapters", "selected"}},
    {QStringLiteral("character"), {"characters", "relations", "links", "state", "chapters", "selected"}},
    {QStringLiteral("item"), {"characters", "world", "links", "state", "chapters"}},
    {QStringLiteral("faction"), {"characters", "world", "map", "relations", "links", "chapters"}},
    {QStringLiteral("location"), {"world", "map", "links", "state", "chapters"}},
    {QStringLiteral("link"), {"characters", "world", "map", "relations", "links", "state", "chapters"}},
    {QStringLiteral("consistency"),
     {"book", "characters", "world", "map", "relations", "links", "story", "foreshadows", "outline", "style", "state",
      "chapters", "selected"}},
    {QStringLiteral("outline"),
     {"characters", "world", "map", "links", "story", "foreshadows", "outline", "state", "chapters"}},
};

// Trigger words per section. Any word found as a substring of the trimmed request adds its section
// and can raise the count that the automatic profile uses.
const AITaskOrchestrator::SectionTable AITaskOrchestrator::KEYWORD_SECTIONS = {
    {QStringLiteral("characters"), words({u"人物", u"角色", u"主角", u"反派", u"性格", u"動機", u"年齡", u"能力", u"天賦", u"技能"})},
    {QStringLiteral("world"), words({u"物品", u"裝備", u"武器", u"道具", u"怪物", u"寵物", u"戰寵", u"契約獸", u"召喚獸", u"坐騎",
                                     u"魔法", u"設定", u"規則", u"勢力", u"組織", u"國家"})},
    {QStringLiteral("map"), words({u"地圖", u"地區", u"地點", u"城市", u"村莊", u"距離", u"移動", u"領土", u"分布"})},
    // 關西 is a common slip for 關係 and calls for the same section.
    {QStringLiteral("relations"), words({u"關係", u"關西", u"感情", u"親屬", u"敵對", u"同盟"})},
    {QStringLiteral("links"), words({u"連動", u"持有", u"隸屬", u"控制", u"所有者", u"關聯"})},
    {QStringLiteral("story"), words({u"故事", u"劇情", u"主線", u"支線", u"高潮", u"結局", u"衝突", u"走向"})},
    {QStringLiteral("foreshadows"), words({u"伏筆", u"線索", u"謎團", u"回收"})},
    {QStringLiteral("outline"), words({u"大綱", u"章綱", u"章節目標", u"轉折"})},
    {QStringLiteral("style"), words({u"文筆", u"風格", u"語氣", u"節奏", u"描寫", u"潤稿"})},
    {QStringLiteral("research"), words({u"研究", u"參考庫", u"查核", u"資料來源", u"史實"})},
    {QStringLiteral("state"), words({u"時間線", u"狀態", u"死亡", u"受傷", u"位置", u"目前", u"一致性", u"矛盾"})},
    {QStringLiteral("selected"), words({u"本章", u"這章", u"目前章節", u"續寫", u"改寫", u"重寫"})},
};

AITaskOrchestrator::AITaskOrchestrator() = default;
AITaskOrchestrator::~AITaskOrchestrator() = default;

// A key without a heading comes back unchanged.
QString AITaskOrchestrator::section_label(const QString& key) {
    for (const auto& [section, label] : SECTION_HEADINGS)
        if (section == key) return label;
    return key;
}

AITaskDispatch AITaskOrchestrator::dispatch(const QString& request, const QString& mode,
                                            const QString& requested_compute) const {
    const QString task = text::trimmed(request);
    // book and chapters are read for every request, whatever the mode.
    QSet<QString> chosen = {QStringLiteral("book"), QStringLiteral("chapters")};
    const auto mode_row = std::find_if(MODE_SECTIONS.cbegin(), MODE_SECTIONS.cend(),
                                       [&](const auto& row) { return row.first == mode; });
    // An unknown or empty mode uses the brainstorm row.
    const QStringList& mode_sections = mode_row != MODE_SECTIONS.cend() ? mode_row->second : MODE_SECTIONS.first().second;
    for (const QString& section : mode_sections) chosen.insert(section);

    // Research keeps its keyword reason and its weight in the automatic profile, but the packet
    // carries no research block, so it is neither listed nor labelled as read.
    const QString research = QStringLiteral("research");
    QStringList matched;
    // counted starts at the number of distinct sections already chosen and grows by one only for a
    // keyword section newly added. A keyword for a section the mode already reads adds nothing.
    int counted = int(chosen.size());
    for (const auto& [section, triggers] : KEYWORD_SECTIONS) {
        QStringList hits;
        for (const QString& word : triggers)
            if (task.contains(word)) hits.append(word);
        if (hits.isEmpty()) continue;
        // At most the first two hits of each section reach the reason text.
        matched.append(hits.mid(0, 2));
        if (section == research) {
            // A research hit always adds to counted, but research is never put into chosen.
            ++counted;
        } else if (!chosen.contains(section)) {
            chosen.insert(section);
            ++counted;
        }
    }

    QString profile;
    QStringList reasons;
    // An exact profile key from the author wins. Anything else, empty included, goes through the
    // automatic rules.
    if (requested_compute == LOW || requested_compute == MEDIUM || requested_compute == HIGH) {
        profile = requested_compute;
        reasons.append(QStringLiteral("作者指定算力"));
    } else {
        const qsizetype length = text::length(task);
        // Example: mode plot starts with 7 sections. The request 主角的動機與伏筆 hits characters and
        // foreshadows, both already chosen, so counted stays 7. Its length is 8 and plot is not a
        // complex mode, so the profile is low, with a limit of 10000.
        if (COMPLEX_MODES.contains(mode) || counted >= 10 || length > 500) {
            profile = HIGH;
            reasons.append(QStringLiteral("任務涉及多頁交叉推理"));
        } else if (counted <= 7 && length < 120) {
            profile = LOW;
            reasons.append(QStringLiteral("任務範圍集中，使用快速分析"));
        } else {
            profile = MEDIUM;
            reasons.append(QStringLiteral("任務需要平衡速度與完整度"));
        }
    }
    // Drops repeated words before they are joined into the reason.
    matched.removeDuplicates();
    reasons.append(matched.isEmpty() ? QStringLiteral("依目前功能自動選取必要資料")
                                     : QStringLiteral("偵測關鍵內容：") + matched.join(QStringLiteral("、")));

    AITaskDispatch::Fields fields;
    fields.profile_key = profile;
    fields.reasons = reasons;
    // Keys and labels follow the SECTION_HEADINGS order, not the order in which the sections were
    // chosen.
    for (const auto& [section, label] : SECTION_HEADINGS) {
        if (!chosen.contains(section)) continue;
        fields.section_keys.append(section);
        fields.section_labels.append(label);
    }
    // profile is always one of the three keys by this point, so exactly one entry matches.
    for (const auto& [key, limit] : CONTEXT_LIMITS)
        if (key == profile) fields.context_limit = limit;
    return AITaskDispatch(std::move(fields));
}

std::pair<QString, AITaskDispatch> AITaskOrchestrator::build_context(const NovelContextBuilder& context_builder,
                                                                     const QString& request, const QString& mode,
                                                                     const QString& selected_chapter_id,
                                                                     const QString& requested_compute) {
    const AITaskDispatch chosen = dispatch(request, mode, requested_compute);
    const QString root = context_builder.project_root();
    // One packet builder per book root, kept across calls. Taking a reference lets a new builder
    // be stored straight into the map.
    std::shared_ptr<NovelEvidencePacketBuilder>& builder = builders_[root];
    if (!builder) {
        try {
            builder = std::make_shared<NovelEvidencePacketBuilder>(root);
        } catch (...) {
            builders_.remove(root);  // the next call tries again
            throw;
        }
    }
    // The packet gets the raw request, not the trimmed text that dispatch matched against.
    EvidencePacket packet = builder->build(request, chosen, selected_chapter_id);
    QString context = QStringLiteral("【AI 智慧調度】\n") + chosen.prompt_summary() + QStringLiteral("\n\n【證據包狀態】\n") +
                      packet.status_summary() + QStringLiteral("\n\n") + packet.text();
    // The packet is stored only after the returned text has been composed from it, so the most
    // recent call's packet stays available.
    last_evidence_packet_ = std::move(packet);
    return {std::move(context), chosen};
}

// Every key is checked before any text is scanned, so one unknown key raises ValueError and
// nothing is returned.
QString AITaskOrchestrator::filter_context(const QString& context, const QStringList& section_keys) {
    QSet<QString> wanted;
    for (const QString& key : section_keys) {
        const auto row = std::find_if(SECTION_HEADINGS.cbegin(), SECTION_HEADINGS.cend(),
                                      [&](const auto& heading) { return heading.first == key; });
        if (row == SECTION_HEADINGS.cend()) throw ValueError(QStringLiteral("不支援的資料分區：") + key);
        wanted.insert(row->second);
    }
    QStringList kept;
    QString heading;
    QStringList lines;
    bool in_block = false;
    // Keeps the gathered block, trimmed, only when its heading is wanted. It runs at each new
    // heading and once more after the last line.
    const auto close_block = [&] {
        if (in_block && wanted.contains(heading)) kept.append(text::trimmed(lines.join(QLatin1Char('\n'))));
    };
    for (const QString& line : context.split(QLatin1Char('\n'))) {
        const QString trimmed = text::trimmed(line);
        // A line whose trimmed text starts with 【 and ends with 】 opens a new block. Lines before
        // the first heading belong to no block and are dropped, as are blocks such as 【AI 智慧調度】
        // whose heading is not a section label.
        if (trimmed.startsWith(QStringLiteral("【")) && trimmed.endsWith(QStringLiteral("】"))) {
            close_block();
            in_block = true;
            // The text between the brackets: 【人物資料】 gives 人物資料, which is then compared with the
            // wanted labels.
            heading = trimmed.mid(1, trimmed.size() - 2);
            lines = {line};
        } else if (in_block) {
            lines.append(line);
        }
    }
    close_block();
    // Kept blocks in their original order, separated by a blank line; the result is empty when
    // nothing matched.
    return kept.join(QStringLiteral("\n\n"));
}
