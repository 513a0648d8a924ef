/*
 * Answers questions about the book without a model, by matching keywords against cached store
 * data. ask trims the question and loads the fast cache's JSON, which holds chapters, characters,
 * world entries, foreshadows and duplicate sentences. Questions that ask where or when something
 * happened go to the event segment of a segmented cache that is built on first need. Every other
 * question goes through answer_from_data, which tries fixed keyword routes in a fixed order, takes
 * the first that matches and otherwise falls back to a token search. Each route turns rows into
 * plain text lines, and most lists stop at MAX_LISTED. The result records the route taken, whether
 * the data came from files on disk and the time spent.
 */
#include "app/novel_ai/workspace/fast_novel_query_engine.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/context/segmented_novel_cache.h"
#include "app/novel_ai/workspace/novel_fast_cache.h"
#include "app/novel_ai/workspace/written_numbers.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace fast_query_detail {

const QString EVENT_SEGMENT = QStringLiteral("event");

QString field_text(const ordered_json& row, const char* key) { return json_text_field(row, key); }

// A value as the answers show it: a list joined by "、", other values as text.
QString shown_value(const ordered_json& value) {
    if (value.is_array()) {
        QStringList items;
        for (const ordered_json& item : value) items.append(json_to_text(item));
        return items.join(QStringLiteral("、"));
    }
    // A null value shows as empty text, which the callers then treat as unset.
    if (value.is_null()) return QString();
    return json_to_text(value);
}

QString row_text(const ordered_json& row) {
    JsonTextOptions options;
    options.ensure_ascii = false;
    // Non-ASCII text is kept as it is in the dump, so Chinese names can be matched by substring.
    // Field keys are part of the dump too, so a token can also match a key.
    return to_q(dump_json(row, options));
}

bool contains_any(const QString& text, std::initializer_list<const char16_t*> words) {
    for (const char16_t* word : words)
        if (text.contains(QString::fromUtf16(word))) return true;
    return false;
}

const ordered_json& list_of(const ordered_json& data, const char* key) {
    // A missing or non-array key yields this static empty array, so callers can loop over the
    // result and keep the reference safely.
    static const ordered_json empty = ordered_json::array();
    return data.contains(key) && data[key].is_array() ? data[key] : empty;
}

int integer(const ordered_json& row, const char* key) {
    // A missing, non-integer or fractional value gives 0, which the callers read as unknown.
    return row.contains(key) && row[key].is_number_integer() ? int(row[key].get<qint64>()) : 0;
}

QString chapter_heading(const ordered_json& row) {
    // Example: a row with index 3 and title X gives "第 3 章《X》".
    return QStringLiteral("第 ") + QString::number(integer(row, "index")) + QStringLiteral(" 章《") +
           field_text(row, "title") + QStringLiteral("》");
}

// The character the question names: longest name first (store order among equal lengths), by its
// name or its non-empty alias.
const ordered_json* named_character(const ordered_json& data, const QString& question) {
    QList<const ordered_json*> rows;
    for (const ordered_json& row : list_of(data, "characters")) rows.append(&row);
    // Longer names are tried first, so a question that holds a name ABC is not answered for a
    // character named AB. Aliases play no part in the ordering.
    std::stable_sort(rows.begin(), rows.end(), [](const ordered_json* a, const ordered_json* b) {
        return text::length(field_text(*a, "name")) > text::length(field_text(*b, "name"));
    });
    for (const ordered_json* row : rows) {
        const QString name = field_text(*row, "name");
        const QString alias = field_text(*row, "alias");
        if ((!name.isEmpty() && question.contains(name)) || (!alias.isEmpty() && question.contains(alias))) return row;
    }
    return nullptr;
}

QString repeated_sentences(const ordered_json& data) {
    const ordered_json& rows = list_of(data, "duplicates");
    if (rows.empty()) return QStringLiteral("未找到跨章重複的完整句子（僅檢查 10 字以上句子）。");
    QStringList lines;
    for (const ordered_json& row : rows) {
        // At most MAX_LISTED duplicates are listed, each sentence cut to 100 characters.
        if (lines.size() >= FastNovelQueryEngine::MAX_LISTED) break;
        QStringList chapters;
        for (const ordered_json& number : list_of(row, "chapters")) chapters.append(json_to_text(number));
        lines.append(QStringLiteral("出現 ") + QString::number(integer(row, "count")) + QStringLiteral(" 次｜章節 ") +
                     chapters.join(QStringLiteral(", ")) + QStringLiteral("｜") + text::left(field_text(row, "text"), 100));
    }
    return lines.join(QLatin1Char('\n'));
}

QString word_counts(const ordered_json& data, const QString& question) {
    const ordered_json& chapters = list_of(data, "chapters");
    if (chapters.empty()) return QStringLiteral("目前尚無章節。");
    QList<const ordered_json*> selected;
    // The number the question writes counts positions in the chapter list, not the rows' index
    // field. Example: with 5 chapters, "第3章字數" selects chapters[2], while 9 gets the not-found
    // message.
    if (const std::optional<WholeNumber> number = written_numbers::chapter_number(question)) {
        // A chapter that the book does not have is said so, not answered with every chapter.
        const qint64 count = qint64(chapters.size());
        if (*number < 1 || *number > count)
            return QStringLiteral("找不到第 ") + number->to_string() + QStringLiteral(" 章；目前共有 ") +
                   QString::number(count) + QStringLiteral(" 章。");
        selected.append(&chapters[size_t(*number->to_int64() - 1)]);
    } else {
        for (const ordered_json& row : chapters) {
            const QString title = field_text(row, "title");
            if (!title.isEmpty() && question.contains(title)) selected.append(&row);
        }
    }
    // With no chapter number and no title in the question, every chapter is listed.
    if (selected.isEmpty())
        for (const ordered_json& row : chapters) selected.append(&row);
    QStringList lines;
    qint64 total = 0;
    for (const ordered_json* row : selected) {
        const int count = integer(*row, "word_count");
        total += count;
        lines.append(chapter_heading(*row) + QStringLiteral("：") + text::with_thousands(count) + QStringLiteral(" 字"));
    }
    // A total line is added only when more than one chapter is listed.
    if (lines.size() > 1) lines.append(QStringLiteral("合計：") + text::with_thousands(total) + QStringLiteral(" 字"));
    return lines.join(QLatin1Char('\n'));
}

QString last_chapter_characters(const ordered_json& data) {
    const ordered_json& chapters = list_of(data, "chapters");
    if (chapters.empty()) return QStringLiteral("目前尚無章節。");
    // The last chapter is taken by list order, not by its index field.
    const ordered_json& last = chapters.back();
    QStringList names;
    for (const ordered_json& name : list_of(last, "characters")) names.append(json_to_text(name));
    return QStringLiteral("上一章為") + chapter_heading(last) + QStringLiteral("。\n出場人物：") +
           (names.isEmpty() ? QStringLiteral("未比對到已建檔人物") : names.join(QStringLiteral("、")));
}

QString absence(const ordered_json& data, const ordered_json* character) {
    if (!character) return QStringLiteral("找不到問題中指定的人物。請輸入完整人物姓名。");
    const QString name = field_text(*character, "name");
    const int last = integer(*character, "last_appearance");
    // A character counts as not yet appeared when its appearance list is empty or its last
    // appearance is not positive.
    if (list_of(*character, "appearance_chapters").empty() || last <= 0) return name + QStringLiteral(" 尚未在正文中出場。");
    // The gap is the chapter count minus the last appearance, never below 0. Example: 10 chapters
    // and a last appearance of 7 give 3.
    const qint64 since = std::max<qint64>(0, qint64(list_of(data, "chapters").size()) - last);
    return name + QStringLiteral(" 最後出現在第 ") + QString::number(last) + QStringLiteral(" 章，至今已有 ") +
           QString::number(since) + QStringLiteral(" 章未登場。");
}

QString foreshadows(const ordered_json& data, const QString& question) {
    const ordered_json& rows = list_of(data, "foreshadows");
    if (rows.empty()) return QStringLiteral("目前尚未建立伏筆資料。");
    QList<const ordered_json*> selected;
    for (const ordered_json& row : rows) {
        const QString title = field_text(row, "title");
        if (!title.isEmpty() && question.contains(title)) selected.append(&row);
    }
    // When no foreshadow title appears in the question, all foreshadows are shown, with no cap.
    if (selected.isEmpty())
        for (const ordered_json& row : rows) selected.append(&row);
    QStringList blocks;
    for (const ordered_json* row : selected) {
        const QString planted = field_text(*row, "planted_chapter");
        const QString payoff = field_text(*row, "payoff_chapter");
        blocks.append(field_text(*row, "title") + QStringLiteral("｜") + field_text(*row, "status") + QLatin1Char('\n') +
                      QStringLiteral("埋設：") + (planted.isEmpty() ? QStringLiteral("未指定") : planted) +
                      QStringLiteral("｜回收：") + (payoff.isEmpty() ? QStringLiteral("未指定") : payoff));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

QString character_field(const ordered_json& character, const QString& label, const ordered_json* value) {
    QString shown = value ? shown_value(*value) : QString();
    // A missing field, or one that shows as blank, is reported as 尚未設定.
    if (text::trimmed(shown).isEmpty()) shown = QStringLiteral("尚未設定");
    return field_text(character, "name") + QStringLiteral("｜") + label + QStringLiteral("：") + shown;
}

QString world_entries(const ordered_json& data, const QString& category, const QString& question) {
    QList<const ordered_json*> in_category;
    for (const ordered_json& row : list_of(data, "world"))
        if (field_text(row, "category") == category) in_category.append(&row);
    QList<const ordered_json*> selected;
    for (const ordered_json* row : in_category) {
        const QString name = field_text(*row, "name");
        if (!name.isEmpty() && question.contains(name)) selected.append(row);
    }
    // When no entry's name is in the question, the whole category is listed, capped at MAX_LISTED
    // blocks.
    if (selected.isEmpty()) selected = in_category;
    if (selected.isEmpty()) return QStringLiteral("沒有找到符合的設定資料。");
    QStringList blocks;
    for (const ordered_json* row : selected) {
        if (blocks.size() >= FastNovelQueryEngine::MAX_LISTED) break;
        QStringList lines{QStringLiteral("【") + field_text(*row, "category_label") + QStringLiteral("】") +
                          field_text(*row, "name")};
        // Only fields that are not blank are shown, keyed by their stored names in stored order.
        if (row->contains("fields") && (*row)["fields"].is_object())
            for (const auto& [key, value] : (*row)["fields"].items()) {
                const QString shown = shown_value(value);
                if (!text::trimmed(shown).isEmpty()) lines.append(to_q(key) + QStringLiteral("：") + shown);
            }
        blocks.append(lines.join(QLatin1Char('\n')));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

QString name_search(const ordered_json& data, const QString& question) {
    // Runs of two or more Unicode word characters become tokens, and CJK characters count as word
    // characters. A token is dropped only when it equals an ignored word exactly.
    static const QRegularExpression word_run(QStringLiteral("\\w{2,}"), QRegularExpression::UseUnicodePropertiesOption);
    static const QSet<QString> ignored = {QStringLiteral("名字"), QStringLiteral("名稱"), QStringLiteral("尋找"),
                                          QStringLiteral("搜尋"), QStringLiteral("資料")};
    QStringList tokens;
    for (auto it = word_run.globalMatch(question); it.hasNext();) {
        const QString token = it.next().captured();
        if (!ignored.contains(token)) tokens.append(token);
    }
    const auto holds_token = [&](const QString& text) {
        return std::any_of(tokens.cbegin(), tokens.cend(), [&](const QString& token) { return text.contains(token); });
    };
    QStringList lines;
    if (!tokens.isEmpty()) {
        for (const ordered_json& row : list_of(data, "characters")) {
            // Characters and world entries match on their whole row text, chapters only on title
            // or summary.
            if (!holds_token(row_text(row))) continue;
            const QString role = field_text(row, "role");
            lines.append(QStringLiteral("【人物】") + field_text(row, "name") + QStringLiteral("｜") +
                         (text::trimmed(role).isEmpty() ? QStringLiteral("未設定角色定位") : role));
        }
        for (const ordered_json& row : list_of(data, "world"))
            if (holds_token(row_text(row)))
                lines.append(QStringLiteral("【") + field_text(row, "category_label") + QStringLiteral("】") +
                             field_text(row, "name"));
        for (const ordered_json& row : list_of(data, "chapters"))
            if (holds_token(field_text(row, "title")) || holds_token(field_text(row, "summary")))
                lines.append(QStringLiteral("【章節】") + chapter_heading(row));
    }
    if (lines.isEmpty()) return QStringLiteral("沒有找到符合的名稱或資料。");
    // The output is capped at MAX_NAME_LINES lines in the order characters, world, chapters.
    return lines.mid(0, FastNovelQueryEngine::MAX_NAME_LINES).join(QLatin1Char('\n'));
}

bool is_event_question(const QString& question) {
    // A question must hold both a where or when word and an action word. Example: "何時獲得" hits 何時
    // and 獲得.
    return contains_any(question, {u"哪章", u"第幾章", u"何時", u"在哪裡"}) &&
           contains_any(question, {u"出現", u"獲得", u"發現", u"使用", u"發生"});
}

}  // namespace fast_query_detail

using namespace fast_query_detail;

// Field routes are tried in this order and the first keyword the question contains wins. 關西 routes
// the same as 關係, and both 物品 and 裝備 read current_items.
const QList<FastNovelQueryEngine::FieldRoute> FastNovelQueryEngine::FIELD_ROUTES = {
    {QStringLiteral("能力"), "abilities", QStringLiteral("能力")},
    {QStringLiteral("技能"), "known_skills", QStringLiteral("技能")},
    {QStringLiteral("年齡"), "age", QStringLiteral("年齡")},
    {QStringLiteral("關係"), "relationships", QStringLiteral("關係")},
    {QStringLiteral("關西"), "relationships", QStringLiteral("關係")},
    {QStringLiteral("狀態"), "current_health", QStringLiteral("目前狀態")},
    {QStringLiteral("位置"), "current_location", QStringLiteral("目前位置")},
    {QStringLiteral("物品"), "current_items", QStringLiteral("目前持有物品")},
    {QStringLiteral("裝備"), "current_items", QStringLiteral("目前持有物品")},
};

FastNovelQueryEngine::FastNovelQueryEngine(const QString& project_root)
    : cache_(std::make_unique<NovelFastCache>(project_root)) {}

FastNovelQueryEngine::~FastNovelQueryEngine() = default;

FastQueryResult FastNovelQueryEngine::ask(const QString& question, bool force_refresh) {
    QElapsedTimer clock;
    clock.start();
    const QString text = text::trimmed(question);
    // A blank question is rejected before any cache is read.
    if (text.isEmpty()) throw ValueError(QStringLiteral("請輸入要查詢的小說資料。"));
    const auto [data, from_file] = cache_->load(force_refresh);
    FastQueryResult result;
    if (is_event_question(text)) {
        // Made at the first event question: it reads every store of the book to validate it.
        if (!segments_) segments_ = std::make_unique<SegmentedNovelCache>(cache_->project_root());
        const SegmentedCacheResult loaded = segments_->load_segments({EVENT_SEGMENT}, force_refresh);
        const SegmentPayload* payload = loaded.segment(EVENT_SEGMENT);
        // A missing event segment becomes an empty object, which leaves answer_from_events with no
        // rows and its not-found message.
        static const SegmentPayload empty{ordered_json::object()};
        const SegmentPayload& events = payload ? *payload : empty;
        result.answer = answer_from_events(events.data(), events.row_texts(), text);
        result.route = QStringLiteral("章節事件索引 → 出現位置");
        // This is a cache hit only when the fast cache came from disk and no segment had to be
        // rebuilt.
        result.cache_hit = from_file && loaded.rebuilt_segments.isEmpty();
    } else {
        result.answer = answer_from_data(*data, text, result.route);
        result.cache_hit = from_file;
    }
    // Nanoseconds are turned into fractional milliseconds.
    result.elapsed_ms = double(clock.nsecsElapsed()) / 1e6;
    return result;
}

QString FastNovelQueryEngine::answer_from_data(const ordered_json& data, const QString& question, QString& route) {
    // The order of these routes decides ambiguous questions: a question holding both 重複 and 字數 is
    // answered with duplicate sentences.
    if (question.contains(QStringLiteral("重複"))) {
        route = QStringLiteral("規則引擎 → 重複詞句");
        return repeated_sentences(data);
    }
    if (contains_any(question, {u"字數", u"統計"})) {
        route = QStringLiteral("章節索引 → 字數統計");
        return word_counts(data, question);
    }
    if (question.contains(QStringLiteral("上一章")) && contains_any(question, {u"人物", u"角色", u"出現"})) {
        route = QStringLiteral("章節索引 → 上一章人物");
        return last_chapter_characters(data);
    }
    // The named character is found before the absence route so that route can report a name that
    // is not on file.
    const ordered_json* character = named_character(data, question);
    // This route is taken even when no character is named, and then it answers with the not-found
    // message.
    if (contains_any(question, {u"多久沒登場", u"多久沒出現"})) {
        route = QStringLiteral("角色快取 → 出場間隔");
        return absence(data, character);
    }
    if (contains_any(question, {u"伏筆", u"線索"})) {
        route = QStringLiteral("伏筆快取 → 章節定位");
        return foreshadows(data, question);
    }
    // Built-in field routes come before custom fields; a custom field is used only when its
    // non-empty label appears in the question.
    if (character) {
        for (const FieldRoute& field : FIELD_ROUTES) {
            if (!question.contains(field.keyword)) continue;
            route = QStringLiteral("角色快取 → ") + field.label;
            // A field the character row lacks is passed as null and shows as 尚未設定.
            return character_field(*character, field.label,
                                   character->contains(field.field) ? &(*character)[field.field] : nullptr);
        }
        if (character->contains("custom_fields") && (*character)["custom_fields"].is_object())
            for (const auto& [key, value] : (*character)["custom_fields"].items()) {
                const QString label = to_q(key);
                if (label.isEmpty() || !question.contains(label)) continue;
                route = QStringLiteral("角色快取 → 自訂欄位「") + label + QStringLiteral("」");
                return character_field(*character, label, &value);
            }
    }
    struct WorldRoute {
        std::initializer_list<const char16_t*> words;
        const char* category;
        const char* route;
    };
    static const WorldRoute world_routes[] = {
        {{u"地點", u"地區", u"城市", u"地圖"}, "location", "世界快取 → 地區／地圖"},
        {{u"時間線", u"事件"}, "timeline", "世界快取 → 時間線"},
        {{u"寵物", u"戰寵", u"契約獸", u"召喚獸", u"坐騎"}, "pet", "世界快取 → 寵物／戰寵"},
        {{u"怪物", u"魔物"}, "monster", "世界快取 → 怪物"},
    };
    // World routes are tried in table order, so a question naming both a place and a monster is
    // answered from locations.
    for (const WorldRoute& world : world_routes) {
        if (!contains_any(question, world.words)) continue;
        route = QString::fromUtf8(world.route);
        return world_entries(data, QString::fromUtf8(world.category), question);
    }
    // The route label depends on the search words, but the same search runs either way.
    route = contains_any(question, {u"名字", u"名稱", u"搜尋", u"找"}) ? QStringLiteral("本機索引 → 名稱比對")
                                                                      : QStringLiteral("本機索引 → 關鍵字搜尋");
    return name_search(data, question);
}

QString FastNovelQueryEngine::answer_from_events(const ordered_json& payload, const QStringList& row_texts,
                                                 const QString& question) {
    static const QStringList ignored = {
        QStringLiteral("何時"), QStringLiteral("使用"), QStringLiteral("出現"), QStringLiteral("哪章"),
        QStringLiteral("小說"), QStringLiteral("獲得"), QStringLiteral("發現"), QStringLiteral("發生"),
        QStringLiteral("目前"), QStringLiteral("請問"), QStringLiteral("在哪裡"), QStringLiteral("第幾章"),
    };
    const ordered_json& rows = list_of(payload, "chapters");
    QList<qsizetype> selected;  // positions in `rows`
    QSet<int> chapters;
    // Each inverted-index term the question contains, unless ignored, adds its chapter numbers.
    // Rows are then picked by their index field and sorted by it in ascending order.
    if (payload.is_object() && payload.contains("inverted_index") && payload["inverted_index"].is_object())
        for (const auto& [token, listed] : payload["inverted_index"].items()) {
            const QString term = to_q(token);
            if (term.isEmpty() || ignored.contains(term) || !question.contains(term) || !listed.is_array()) continue;
            for (const ordered_json& number : listed)
                if (number.is_number_integer()) chapters.insert(int(number.get<qint64>()));
        }
    if (!chapters.isEmpty()) {
        for (qsizetype i = 0; i < qsizetype(rows.size()); ++i)
            if (chapters.contains(integer(rows[size_t(i)], "index"))) selected.append(i);
        std::stable_sort(selected.begin(), selected.end(), [&](qsizetype a, qsizetype b) {
            return integer(rows[size_t(a)], "index") < integer(rows[size_t(b)], "index");
        });
    } else {
        // Without an index hit, terms are ASCII word runs or runs of two or more CJK ideographs.
        // row_texts lines up with rows by position, and the loop stops at the shorter of the two.
        static const QRegularExpression terms_pattern(QStringLiteral("[A-Za-z0-9_]+|[\\x{3400}-\\x{9FFF}]{2,}"));
        QStringList terms;
        for (auto it = terms_pattern.globalMatch(question); it.hasNext();) {
            const QString term = it.next().captured();
            if (!ignored.contains(term)) terms.append(term);
        }
        for (qsizetype i = 0; i < qsizetype(rows.size()) && i < row_texts.size(); ++i)
            if (std::any_of(terms.cbegin(), terms.cend(), [&](const QString& term) { return row_texts[i].contains(term); }))
                selected.append(i);
    }
    if (selected.isEmpty()) return QStringLiteral("章節事件索引中沒有找到符合的出現紀錄。");
    QStringList blocks;
    for (const qsizetype i : selected) {
        // At most MAX_LISTED chapters are shown, in the order selected.
        if (blocks.size() >= MAX_LISTED) break;
        const ordered_json& row = rows[size_t(i)];
        QStringList lines{chapter_heading(row)};
        const auto list_line = [&](const char* label, const char* key) {
            // A missing key shows as null, which gives empty text, so the line is left out.
            const QString shown = shown_value(row.contains(key) ? row[key] : ordered_json());
            if (!shown.isEmpty()) lines.append(QString::fromUtf8(label) + shown);
        };
        list_line("時間：", "time");
        list_line("地點：", "locations");
        list_line("人物：", "characters");
        list_line("事件：", "event");
        blocks.append(lines.join(QLatin1Char('\n')));
    }
    return blocks.join(QStringLiteral("\n\n"));
}
