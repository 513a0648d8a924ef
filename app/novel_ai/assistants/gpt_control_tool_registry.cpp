/*
 * Gives a GPT model a fixed set of function tools over one book. Four tools only read the stores
 * and return JSON, and four propose tools only queue change previews in pending_. call checks
 * every request against the strict schemas from tool_definitions before it dispatches, so an
 * unknown tool or an extra, missing or mistyped argument fails that call alone. stamp_pending
 * later gives queued proposals a data hash. apply takes the root and a proposal list as arguments,
 * refuses mixed or stale hashes, takes the data-store locks and a whole-book backup, applies every
 * proposal in order to an in-memory copy, and saves the four stores inside write_or_restore.
 */
#include "app/novel_ai/assistants/gpt_control_tool_registry.h"

#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/books/data_store_locks.h"
#include "app/books/operation_journal.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/parallel_tasks.h"
#include "app/common/text.h"
#include "app/common/time_util.h"
#include "app/data_safety/book_backup_service.h"
#include "app/data_safety/journalled_book_write.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_ai/assistants/ai_data_proposal_engine.h"
#include "app/novel_debug/novel_debugger.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_repository.h"

#include <cmath>
#include <exception>
#include <future>
#include <optional>

// The only character keys that propose_character_change keeps from the model's data_json; any
// other key is dropped silently and does not fail the call.
const QStringList GPTControlToolRegistry::CHARACTER_FIELDS = {
    QStringLiteral("name"),       QStringLiteral("alias"),       QStringLiteral("age"),
    QStringLiteral("role"),       QStringLiteral("status"),      QStringLiteral("appearance"),
    QStringLiteral("personality"), QStringLiteral("goals"),      QStringLiteral("abilities"),
    QStringLiteral("weaknesses"), QStringLiteral("background"),  QStringLiteral("relationships"),
    QStringLiteral("secrets"),    QStringLiteral("tags"),        QStringLiteral("notes"),
    QStringLiteral("custom_fields"),
};

// Each of these names becomes a nullable string argument of propose_chapter_change, and call reads
// them in this order into the payload; title alone is capped at 100 characters.
const QStringList GPTControlToolRegistry::CHAPTER_FIELDS = {QStringLiteral("title"), QStringLiteral("content"),
                                                            QStringLiteral("summary"), QStringLiteral("notes")};

namespace {

// Pairs a tool name with the Chinese label that log_label returns for it.
struct ToolEntry {
    const char* name;
    const char* label;
};

// Used only for labels. Which tools are allowed is decided by build_tool_definitions, so a tool
// added there without a row here is logged under its bare name.
const ToolEntry GPT_TOOLS[] = {
    {"get_book_overview", "讀取新書總覽"},
    {"search_book_data", "搜尋小說資料"},
    {"read_chapter", "讀取章節"},
    {"run_novel_check", "執行小說檢查"},
    {"propose_chapter_change", "建立章節修改預覽"},
    {"propose_character_change", "建立人物修改預覽"},
    {"propose_world_change", "建立設定修改預覽"},
    {"propose_story_change", "建立故事設計修改預覽"},
};

ordered_json text_property() { return {{"type", "string"}}; }
// A JSON-schema type array of string and null; value_fits_property reads its first element as the
// kind and lets null through.
ordered_json nullable_text_property() { return {{"type", ordered_json::array({"string", "null"})}}; }
// A string property limited to the given values, e.g. enum_property({"a", "b"}) gives {"type":
// "string", "enum": ["a", "b"]}.
ordered_json enum_property(std::initializer_list<const char*> values) {
    ordered_json property = text_property();
    property["enum"] = ordered_json::array();
    for (const char* value : values) property["enum"].push_back(value);
    return property;
}
ordered_json integer_property(int minimum, int maximum) {
    return {{"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}};
}
ordered_json operation_property() { return enum_property({"create", "update", "delete"}); }

// Every listed property is also made required, with additionalProperties false and strict true, so
// the model must send every key, using null for an optional text. A tool with no properties gets
// an empty properties object and an empty required list.
ordered_json tool_definition(const char* name, const char* description,
                             std::initializer_list<std::pair<const char*, ordered_json>> properties) {
    ordered_json schema = ordered_json::object();
    schema["type"] = "object";
    schema["properties"] = ordered_json::object();
    schema["required"] = ordered_json::array();
    for (const auto& [key, property] : properties) {
        schema["properties"][key] = property;
        schema["required"].push_back(key);
    }
    schema["additionalProperties"] = false;
    ordered_json tool = ordered_json::object();
    tool["type"] = "function";
    tool["name"] = name;
    tool["description"] = description;
    tool["parameters"] = std::move(schema);
    tool["strict"] = true;
    return tool;
}

// call dispatches on these names, and any name without its own branch there falls to the final
// else, which treats it as propose_story_change.
ordered_json build_tool_definitions() {
    ordered_json tools = ordered_json::array();
    tools.push_back(tool_definition("get_book_overview", "取得小說名稱、資料數量與章節清單。", {}));
    tools.push_back(tool_definition(
        "search_book_data", "搜尋章節、人物、設定、故事設計、地圖與人物關係的真實資料。",
        {{"query", text_property()},
         {"category", enum_property({"all", "chapter", "character", "world", "story", "map", "relationship"})},
         {"limit", integer_property(1, 30)}}));
    tools.push_back(tool_definition("read_chapter", "依章節識別碼或完整章名讀取章節正文、摘要與備註。",
                                    {{"target", text_property()}}));
    tools.push_back(tool_definition("run_novel_check", "執行本機小說除錯與一致性檢查，不會修改資料。",
                                    {{"max_issues", integer_property(1, 50)}}));
    tools.push_back(tool_definition("propose_chapter_change", "提出建立、更新或刪除章節的預覽；不會直接寫入。",
                                    {{"operation", operation_property()},
                                     {"target", nullable_text_property()},
                                     {"title", nullable_text_property()},
                                     {"content", nullable_text_property()},
                                     {"summary", nullable_text_property()},
                                     {"notes", nullable_text_property()}}));
    tools.push_back(tool_definition(
        "propose_character_change", "提出建立、更新或刪除人物的預覽；data_json 是人物欄位 JSON，不會直接寫入。",
        {{"operation", operation_property()}, {"target", nullable_text_property()}, {"data_json", text_property()}}));
    tools.push_back(tool_definition(
        "propose_world_change", "提出建立、更新或刪除物品、裝備、技能、勢力、地區、怪物等設定；不會直接寫入。",
        {{"operation", operation_property()},
         {"target", nullable_text_property()},
         {"category", nullable_text_property()},
         {"name", nullable_text_property()},
         {"fields_json", text_property()}}));
    tools.push_back(tool_definition(
        "propose_story_change", "提出更新全書藍圖或文風，或建立、更新、刪除大綱與伏筆；不會直接寫入。",
        {{"operation", operation_property()},
         {"section", enum_property({"blueprint", "style", "plot", "foreshadow"})},
         {"target", nullable_text_property()},
         {"data_json", text_property()}}));
    return tools;
}

// A linear search over the cached definitions. It returns a pointer into the function-local
// static, which lives until the program ends, or null for a name the model made up.
const ordered_json* find_tool_definition(const QString& name) {
    for (const ordered_json& tool : GPTControlToolRegistry::tool_definitions())
        if (to_q(tool["name"].get<std::string>()) == name) return &tool;
    return nullptr;
}

// Checks one argument against one property of the shapes built above: nullable types accept null,
// strings must match the enum if there is one, and any kind other than string is treated as an
// integer with minimum and maximum.
bool value_fits_property(const ordered_json& value, const ordered_json& property) {
    const ordered_json& type = property["type"];
    const bool nullable = type.is_array();
    // A null for a plain string or integer property fails; only the nullable text properties
    // accept it.
    if (value.is_null()) return nullable;
    const std::string kind = nullable ? type[0].get<std::string>() : type.get<std::string>();
    if (kind == "string") {
        if (!value.is_string()) return false;
        if (property.contains("enum")) {
            for (const ordered_json& allowed : property["enum"])
                if (allowed == value) return true;
            return false;
        }
        return true;
    }
    // Integers: a whole number within the bounds (a float with no fraction counts as whole).
    std::optional<qint64> whole;
    if (value.is_number_integer()) whole = value.get<qint64>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A float counts only when it is whole and below 1e15 in size, so the cast to qint64
        // cannot overflow; e.g. 5.0 becomes 5 and passes a 1..30 range, while 5.5 or NaN fail.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15)
            whole = static_cast<qint64>(number);
    }
    if (!whole) return false;
    // Both bounds are inclusive: for limit in 1..30, 30 passes and 0 or 31 fail.
    return *whole >= property["minimum"].get<qint64>() && *whole <= property["maximum"].get<qint64>();
}

// Model text is untrusted: each call must carry exactly the declared properties, each of its type,
// enum and bounds; anything else fails that call alone and names the argument.
void check_tool_arguments(const ordered_json& definition, const ordered_json& arguments) {
    const ordered_json& properties = definition["parameters"]["properties"];
    const auto wrong = [](const std::string& key) {
        return ValueError(QStringLiteral("工具參數不正確：") + to_q(key));
    };
    // Unknown keys are refused first, then every declared key must be present and fit its
    // property; the first bad key found is the one named in the error.
    for (const auto& [key, value] : arguments.items())
        if (!properties.contains(key)) throw wrong(key);
    for (const auto& [key, property] : properties.items()) {
        if (!arguments.contains(key) || !value_fits_property(arguments[key], property)) throw wrong(key);
    }
}

// An integer argument already checked against its schema.
qint64 whole_argument(const ordered_json& value) {
    // Valid only after check_tool_arguments: a float here is already known to be whole and in
    // range, so the cast loses nothing.
    return value.is_number_integer() ? value.get<qint64>() : static_cast<qint64>(value.get<double>());
}

// A null or non-string value reads as an empty string, which is how a null target becomes empty
// for a create.
QString argument_text(const ordered_json& arguments, const char* key) {
    const ordered_json& value = arguments[key];
    return value.is_string() ? to_q(value.get<std::string>()) : QString();
}

// Keeps a null argument (nullopt, which the caller leaves out of the payload) apart from an empty
// string (which is kept and later written as empty text).
std::optional<QString> nullable_argument(const ordered_json& arguments, const char* key) {
    const ordered_json& value = arguments[key];
    if (!value.is_string()) return std::nullopt;
    return to_q(value.get<std::string>());
}

// The text of a model-given value placed in a text field: strings as they are, null as empty,
// anything else as its compact JSON text.
QString gpt_value_text(const ordered_json& value) {
    if (value.is_string()) return to_q(value.get<std::string>());
    if (value.is_null()) return {};
    // e.g. the number 3 becomes "3" and an object becomes its one-line JSON, with non-ASCII text
    // left unescaped.
    return to_q(dump_json(value, {.ensure_ascii = false}));
}

// Blank or whitespace-only text gives an empty object, so "" means no data. Otherwise a parse
// error is rethrown with a Chinese prefix, and a value that is not an object, such as an array or
// a number, is refused.
ordered_json parse_object_argument(const QString& json_text) {
    if (text::trimmed(json_text).isEmpty()) return ordered_json::object();
    ordered_json value;
    try {
        value = parse_json(json_text.toUtf8());
    } catch (const ValueError& error) {
        throw ValueError(QStringLiteral("JSON 格式不正確：") + error.message());
    }
    if (!value.is_object()) throw ValueError(QStringLiteral("資料內容必須是 JSON 物件。"));
    return value;
}

// Length comes from text::length, and a nullopt is never checked because null arguments are not
// stored.
void check_text_limit(const std::optional<QString>& value, qsizetype limit) {
    if (value && text::length(*value) > limit)
        throw ValueError(QStringLiteral("文字超過安全長度 ") + QString::number(limit) + QStringLiteral("。"));
}

// The encoding is made to be measured; callers that only need the check drop the returned text,
// and a result over MAX_TEXT fails the call instead of being sent.
QString encoded_result(const ordered_json& result) {
    const QString encoded = to_q(dump_json(result, {.ensure_ascii = false}));
    if (text::length(encoded) > GPTControlToolRegistry::MAX_TEXT)
        throw RuntimeError(QStringLiteral("工具結果超過安全長度限制。"));
    return encoded;
}

// The first record whose id or name equals the trimmed, case-folded target.
template <typename List, typename Id, typename Name>
qsizetype find_target(const List& records, const QString& target, Id id, Name name) {
    // Returns -1 when nothing matches. Only the target is trimmed, while stored ids and names are
    // only case-folded, so a stored name with edge spaces never matches. When several records
    // match, the earliest index wins.
    const QString wanted = text::case_fold(text::trimmed(target));
    for (qsizetype i = 0; i < records.size(); ++i)
        if (text::case_fold(id(records[i])) == wanted || text::case_fold(name(records[i])) == wanted) return i;
    return -1;
}

// The four stores that apply changes: loaded together under the locks, changed in memory by each
// proposal in turn, then saved. Map and relationship data are read by the tools but never written
// here.
struct GPTBook {
    NovelDocument novel;
    QList<Character> characters;
    QList<WorldEntry> world;
    StoryDesignDocument story;
};

// A shallow merge: each top-level key of from replaces the whole value in into, so a nested object
// in the payload is not merged key by key.
void merge_members(ordered_json& into, const ordered_json& from) {
    for (const auto& [key, value] : from.items()) into[key] = value;
}

void apply_chapter(GPTBook& book, const GPTControlProposal& proposal) {
    const ordered_json& payload = proposal.payload();
    QList<Chapter>& chapters = book.novel.chapters;
    if (proposal.operation() == QLatin1String("create")) {
        // Missing keys become empty text through gpt_value_text of null. The title is trimmed, so
        // a title of spaces reaches the Chapter constructor empty.
        chapters.append(Chapter(text::trimmed(gpt_value_text(payload.value("title", ordered_json()))),
                                gpt_value_text(payload.value("content", ordered_json())),
                                gpt_value_text(payload.value("summary", ordered_json())),
                                gpt_value_text(payload.value("notes", ordered_json()))));
        return;
    }
    // Update and delete act on the first chapter whose id or title matches, so when two chapters
    // share a title the earlier one is always picked.
    const qsizetype at = find_target(
        chapters, proposal.target(), [](const Chapter& c) { return c.chapter_id; }, [](const Chapter& c) { return c.title; });
    // Throwing here stops the whole batch before any store is saved, because all the saves come
    // after the proposal loop.
    if (at < 0) throw RuntimeError(QStringLiteral("找不到章節：") + proposal.target());
    if (proposal.operation() == QLatin1String("delete")) {
        chapters.removeAt(at);
        return;
    }
    Chapter& chapter = chapters[at];
    // Only keys present in the payload change. call leaves out a key the model gave as null, so
    // null means keep the value, not clear it.
    if (payload.contains("title")) chapter.title = gpt_value_text(payload["title"]);
    if (payload.contains("content")) chapter.content = gpt_value_text(payload["content"]);
    if (payload.contains("summary")) chapter.summary = gpt_value_text(payload["summary"]);
    if (payload.contains("notes")) chapter.notes = gpt_value_text(payload["notes"]);
    // Rebuilt so that the chapter's own rule on its title holds.
    chapter = Chapter(text::trimmed(chapter.title), chapter.content, chapter.summary, chapter.notes, chapter.chapter_id,
                      chapter.created_at, current_time());
}

// A create builds the character from the filtered payload alone. An update turns the stored
// character into its dict, lays the payload's keys over it and rebuilds it, so from_dict sees the
// stored keys and the new ones together.
void apply_character(GPTBook& book, const GPTControlProposal& proposal) {
    QList<Character>& characters = book.characters;
    if (proposal.operation() == QLatin1String("create")) {
        characters.append(Character::from_dict(proposal.payload()));
        return;
    }
    const qsizetype at = find_target(
        characters, proposal.target(), [](const Character& c) { return c.character_id; },
        [](const Character& c) { return c.name; });
    if (at < 0) throw RuntimeError(QStringLiteral("找不到人物：") + proposal.target());
    if (proposal.operation() == QLatin1String("delete")) {
        characters.removeAt(at);
        return;
    }
    ordered_json merged = characters[at].to_dict();
    merge_members(merged, proposal.payload());
    characters[at] = Character::from_dict(merged);
}

// Keeps the key order of the model's object and turns each value into text, e.g. {"重量": 3} becomes
// the pair (重量, "3").
WorldFields gpt_world_fields(const ordered_json& fields) {
    WorldFields result;
    for (const auto& [key, value] : fields.items()) result.append({to_q(key), gpt_value_text(value)});
    return result;
}

void apply_world(GPTBook& book, const GPTControlProposal& proposal) {
    const ordered_json& payload = proposal.payload();
    QList<WorldEntry>& world = book.world;
    // Category and name come out empty when the model sent null, because call then leaves them out
    // of the payload.
    const QString category = gpt_value_text(payload.value("category", ordered_json()));
    const QString name = gpt_value_text(payload.value("name", ordered_json()));
    const WorldFields fields = gpt_world_fields(payload.value("fields", ordered_json::object()));
    if (proposal.operation() == QLatin1String("create")) {
        // A created entry gets the registry's WORLD_TAG as its only tag, and its fields are stored
        // as given, with no merge.
        world.append(WorldEntry(category, name, fields, {GPTControlToolRegistry::WORLD_TAG}));
        return;
    }
    const qsizetype at = find_target(
        world, proposal.target(), [](const WorldEntry& e) { return e.entry_id; }, [](const WorldEntry& e) { return e.name; });
    if (at < 0) throw RuntimeError(QStringLiteral("找不到設定：") + proposal.target());
    if (proposal.operation() == QLatin1String("delete")) {
        world.removeAt(at);
        return;
    }
    const WorldEntry& stored = world[at];
    WorldFields merged = stored.fields;
    // Fields are merged by key: a key already stored has its value replaced in every pair with
    // that key, a new key is added at the end, and stored fields missing from the payload are
    // kept.
    for (const auto& [key, value] : fields) {
        bool replaced = false;
        for (auto& field : merged)
            if (field.first == key) field.second = value, replaced = true;
        if (!replaced) merged.append({key, value});
    }
    // A blank category or name keeps the stored one. Tags, id and creation time carry over, and
    // the update time becomes now.
    world[at] = WorldEntry(text::trimmed(category).isEmpty() ? stored.category : category,
                           text::trimmed(name).isEmpty() ? stored.name : name, merged, stored.tags, stored.entry_id,
                           stored.created_at, current_time());
}

template <typename Record>
void set_text_members(Record& record, const ordered_json& data) {
    ordered_json object = record.to_dict();
    for (const auto& field : Record::fields()) {
        if (data.contains(field.key)) object[field.key] = to_std(gpt_value_text(data[field.key]));
    }
    record = Record::from_dict(object);
}

template <typename Record, typename Id, typename Name>
void apply_story_list(QList<Record>& records, const GPTControlProposal& proposal, const ordered_json& data, Id id,
                      Name name) {
    if (proposal.operation() == QLatin1String("create")) {
        ordered_json object = data;
        if constexpr (std::is_same_v<Record, PlotBeat>) {
            // A new plot beat without an order goes last: with 4 beats it gets order 5. Foreshadow
            // items get no order.
            if (!object.contains("order")) object["order"] = records.size() + 1;
        }
        records.append(Record::from_dict(object));
        return;
    }
    const qsizetype at = find_target(records, proposal.target(), id, name);
    if (at < 0) throw RuntimeError(QStringLiteral("找不到故事設計項目：") + proposal.target());
    if (proposal.operation() == QLatin1String("delete")) {
        records.removeAt(at);
        return;
    }
    // The same dict merge as for characters: stored keys stay unless the data replaces them.
    ordered_json merged = records[at].to_dict();
    merge_members(merged, data);
    records[at] = Record::from_dict(merged);
}

void apply_story(GPTBook& book, const GPTControlProposal& proposal) {
    // Any section other than blueprint, style or plot lands on foreshadows, and call's enum limits
    // section to those four. Blueprint and style ignore the operation and target, because call
    // already allows them only updates.
    const QString section = gpt_value_text(proposal.payload().value("section", ordered_json()));
    const ordered_json data = proposal.payload().value("data", ordered_json::object());
    if (section == QLatin1String("blueprint")) {
        set_text_members(book.story.blueprint, data);
    } else if (section == QLatin1String("style")) {
        set_text_members(book.story.style, data);
    } else if (section == QLatin1String("plot")) {
        apply_story_list(
            book.story.beats, proposal, data, [](const PlotBeat& b) { return b.beat_id; },
            [](const PlotBeat& b) { return b.title; });
    } else {
        apply_story_list(
            book.story.foreshadows, proposal, data, [](const ForeshadowItem& f) { return f.item_id; },
            [](const ForeshadowItem& f) { return f.title; });
    }
}

}  // namespace

// Checks the given path through BookManager before storing it; the overload below takes the path
// from a ValidatedBookRoot without a second check.
GPTControlToolRegistry::GPTControlToolRegistry(const QString& project_root)
    : root_(BookManager::validate_book_root(project_root)) {}

GPTControlToolRegistry::GPTControlToolRegistry(const ValidatedBookRoot& project_root) : root_(project_root.path()) {}

const ordered_json& GPTControlToolRegistry::tool_definitions() {
    // Built once, on first use, and C++ runs that initialisation only once even across threads;
    // every later call returns the same object.
    static const ordered_json tools = build_tool_definitions();
    return tools;
}

QString GPTControlToolRegistry::log_label(const QString& name) {
    for (const ToolEntry& tool : GPT_TOOLS)
        if (name == QLatin1String(tool.name)) return QString::fromUtf8(tool.label);
    return name;
}

// Checks run in this order: argument shape, tool name, schema, then dispatch, and each failure
// throws before any store is read. The propose branches return what propose gives back, and
// propose runs its own size check.
ordered_json GPTControlToolRegistry::call(const QString& name, const ordered_json& arguments) {
    if (!arguments.is_object()) throw ValueError(QStringLiteral("工具參數必須是物件。"));
    const ordered_json* definition = find_tool_definition(name);
    if (!definition) throw ValueError(QStringLiteral("GPT 要求了未授權的工具。"));
    check_tool_arguments(*definition, arguments);

    ordered_json result;
    if (name == QLatin1String("get_book_overview")) {
        result = get_book_overview();
    } else if (name == QLatin1String("search_book_data")) {
        result = search_book_data(argument_text(arguments, "query"), argument_text(arguments, "category"),
                                  whole_argument(arguments["limit"]));
    } else if (name == QLatin1String("read_chapter")) {
        result = read_chapter(argument_text(arguments, "target"));
    } else if (name == QLatin1String("run_novel_check")) {
        result = run_novel_check(whole_argument(arguments["max_issues"]));
    } else if (name == QLatin1String("propose_chapter_change")) {
        ordered_json payload = ordered_json::object();
        for (const QString& field : CHAPTER_FIELDS) {
            // toLatin1 is enough here because every chapter field name is ASCII.
            const std::optional<QString> value = nullable_argument(arguments, field.toLatin1().constData());
            check_text_limit(value, field == QLatin1String("title") ? 100 : MAX_TEXT);
            if (value) payload[to_std(field)] = to_std(*value);
        }
        const QString operation = argument_text(arguments, "operation");
        // A title of spaces is queued: it fails at apply, under the backup, as the chapter's own rule.
        if (operation == QLatin1String("create") && gpt_value_text(payload.value("title", ordered_json())).isEmpty())
            throw ValueError(QStringLiteral("新增章節需要章名。"));
        return propose(QStringLiteral("chapter"), operation, argument_text(arguments, "target"), std::move(payload));
    } else if (name == QLatin1String("propose_character_change")) {
        // Keys outside CHARACTER_FIELDS are dropped before the name check, so a create that puts
        // its name under any other key fails.
        const ordered_json data = parse_object_argument(argument_text(arguments, "data_json"));
        ordered_json payload = ordered_json::object();
        for (const auto& [key, value] : data.items())
            if (CHARACTER_FIELDS.contains(to_q(key))) payload[key] = value;
        const QString operation = argument_text(arguments, "operation");
        // Only a create needs a name with non-space text; an update or delete may queue an empty
        // payload as it is.
        const ordered_json& given_name = payload.value("name", ordered_json());
        if (operation == QLatin1String("create") && text::trimmed(gpt_value_text(given_name)).isEmpty())
            throw ValueError(QStringLiteral("新增人物需要姓名。"));
        return propose(QStringLiteral("character"), operation, argument_text(arguments, "target"), std::move(payload));
    } else if (name == QLatin1String("propose_world_change")) {
        ordered_json payload = ordered_json::object();
        // fields_json is required text but may be blank, which gives an empty fields object.
        payload["fields"] = parse_object_argument(argument_text(arguments, "fields_json"));
        const std::optional<QString> category = nullable_argument(arguments, "category");
        const std::optional<QString> entry_name = nullable_argument(arguments, "name");
        // Category is capped at 80 characters and name at 200. A null for either is left out of
        // the payload, so an update keeps the stored value.
        check_text_limit(category, 80);
        check_text_limit(entry_name, 200);
        if (category) payload["category"] = to_std(*category);
        if (entry_name) payload["name"] = to_std(*entry_name);
        const QString operation = argument_text(arguments, "operation");
        if (operation == QLatin1String("create") &&
            (text::trimmed(category.value_or(QString())).isEmpty() || text::trimmed(entry_name.value_or(QString())).isEmpty()))
            throw ValueError(QStringLiteral("新增設定需要分類與名稱。"));
        return propose(QStringLiteral("world"), operation, argument_text(arguments, "target"), std::move(payload));
    } else {
        const QString section = argument_text(arguments, "section");
        ordered_json payload = ordered_json::object();
        payload["section"] = to_std(section);
        payload["data"] = parse_object_argument(argument_text(arguments, "data_json"));
        const QString operation = argument_text(arguments, "operation");
        // Only blueprint and style are limited here. plot and foreshadow accept create, update and
        // delete, and propose still requires a target for update or delete.
        if ((section == QLatin1String("blueprint") || section == QLatin1String("style")) &&
            operation != QLatin1String("update"))
            throw ValueError(QStringLiteral("全書藍圖與文風只允許更新。"));
        return propose(QStringLiteral("story"), operation, argument_text(arguments, "target"), std::move(payload));
    }
    // Only read tools get here, and their whole result must encode within MAX_TEXT; e.g. a search
    // whose matches hold long chapter text fails entirely instead of being cut.
    encoded_result(result);
    return result;
}

// Operation, target and pending count are all checked before anything is queued, so a refused call
// leaves pending_ unchanged. The new proposal's source hash stays empty until stamp_pending sets
// it.
ordered_json GPTControlToolRegistry::propose(const QString& category, const QString& operation, const QString& target,
                                             ordered_json payload) {
    if (!OPERATIONS.contains(operation)) throw ValueError(QStringLiteral("不支援的修改動作。"));
    const QString trimmed_target = text::trimmed(target);
    if (operation != QLatin1String("create") && trimmed_target.isEmpty())
        throw ValueError(QStringLiteral("更新或刪除需要指定目標識別碼或完整名稱。"));
    // Counted against the whole pending list, not only the proposals made in this call.
    if (pending_.size() >= MAX_PROPOSALS) throw RuntimeError(QStringLiteral("單次最多只能建立 20 筆修改預覽。"));
    const QString preview = GPTControlProposal::preview_text(category, operation, trimmed_target, payload);
    const QString proposal_id = new_id();
    ordered_json result = ordered_json::object();
    result["proposal_id"] = to_std(proposal_id);
    result["status"] = "等待使用者確認";
    result["preview"] = to_std(preview);
    // The size check runs before the append, so an oversized preview throws and nothing is queued.
    encoded_result(result);
    pending_.append(GPTControlProposal(proposal_id, category, operation, trimmed_target, std::move(payload), preview));
    return result;
}

void GPTControlToolRegistry::stamp_pending(qsizetype from, const QString& hash) {
    // Stamps from index from to the end, so proposals queued before from keep their hash, and a
    // negative from counts as 0. Each entry is replaced by a copy because proposals have no
    // setter.
    for (qsizetype i = std::max<qsizetype>(from, 0); i < pending_.size(); ++i)
        pending_[i] = pending_[i].with_source_hash(hash);
}

// Loads all six stores on every call. Chapter summaries are cut to 300 characters with text::left,
// and every count is the size of what was loaded.
ordered_json GPTControlToolRegistry::get_book_overview() const {
    const BookPaths paths(root_);
    const NovelDocument novel = NovelRepository(paths.novel()).load();
    const int characters = static_cast<int>(CharacterRepository(paths.characters()).load_all().size());
    const int world = static_cast<int>(WorldRepository(paths.world()).load_all().size());
    const StoryDesignDocument story = StoryDesignRepository(paths.story_design()).load();
    const int map = static_cast<int>(MapRepository(paths.map()).load_all().size());
    const RelationshipGraph graph = RelationshipGraphRepository(paths.character_relations()).load();

    ordered_json result = ordered_json::object();
    result["novel_title"] = to_std(novel.novel_title);
    ordered_json chapters = ordered_json::array();
    for (const Chapter& chapter : novel.chapters)
        chapters.push_back({{"id", to_std(chapter.chapter_id)},
                            {"title", to_std(chapter.title)},
                            {"summary", to_std(text::left(chapter.summary, 300))}});
    result["chapters"] = std::move(chapters);
    result["counts"] = {{"chapters", novel.chapters.size()},
                        {"characters", characters},
                        {"world_entries", world},
                        {"plot_beats", story.beats.size()},
                        {"foreshadows", story.foreshadows.size()},
                        {"map_entries", map},
                        {"relationship_nodes", graph.nodes.size()},
                        {"relationships", graph.relations.size()}};
    return result;
}

ordered_json GPTControlToolRegistry::search_book_data(const QString& query, const QString& category,
                                                      qint64 limit) const {
    // A match is a case-folded substring search over each record's whole JSON text, keys included,
    // so a query such as title matches every chapter through its key.
    const QString needle = text::case_fold(text::trimmed(query));
    if (needle.isEmpty()) throw ValueError(QStringLiteral("搜尋文字不可空白。"));
    limit = std::clamp<qint64>(limit, 1, 30);
    const BookPaths paths(root_);
    // Every store is read whatever the category, so a broken store fails every search alike.
    const NovelDocument novel = NovelRepository(paths.novel()).load();
    const QList<Character> characters = CharacterRepository(paths.characters()).load_all();
    const QList<WorldEntry> world = WorldRepository(paths.world()).load_all();
    const StoryDesignDocument story = StoryDesignRepository(paths.story_design()).load();
    const QList<MapEntry> map = MapRepository(paths.map()).load_all();
    const RelationshipGraph graph = RelationshipGraphRepository(paths.character_relations()).load();

    // Each group walks its records and stops as soon as the visitor returns false; the story group
    // hands over the whole design document as a single record.
    QList<std::pair<const char*, std::function<void(const std::function<bool(ordered_json)>&)>>> groups = {
        {"chapter", [&](const auto& visit) { for (const Chapter& r : novel.chapters) if (!visit(r.to_dict())) return; }},
        {"character", [&](const auto& visit) { for (const Character& r : characters) if (!visit(r.to_dict())) return; }},
        {"world", [&](const auto& visit) { for (const WorldEntry& r : world) if (!visit(r.to_dict())) return; }},
        {"story", [&](const auto& visit) { visit(story.to_dict()); }},
        {"map", [&](const auto& visit) { for (const MapEntry& r : map) if (!visit(r.to_dict())) return; }},
        {"relationship",
         [&](const auto& visit) {
             for (const CharacterNode& r : graph.nodes) if (!visit(r.to_dict())) return;
             // Relations are visited after nodes, and a false from a node skips all relations.
             for (const CharacterRelation& r : graph.relations) if (!visit(r.to_dict())) return;
         }},
    };
    ordered_json matches = ordered_json::array();
    bool truncated = false;
    // Groups are searched in this fixed order, so with category all the limit fills with chapters
    // first; e.g. limit 5 with 7 matching chapters returns 5 chapters with truncated true and
    // never looks at characters.
    for (const auto& entry : groups) {
        const auto& group = entry.first;  // a plain name: a lambda may not capture a structured binding
        if (category != QLatin1String("all") && category != QLatin1String(group)) continue;
        entry.second([&](ordered_json record) {
            const QString encoded = text::case_fold(to_q(dump_json(record, {.ensure_ascii = false})));
            if (!encoded.contains(needle)) return true;
            // Truncated only when a match lies beyond the limit, not merely when the limit is reached.
            if (static_cast<qint64>(matches.size()) >= limit) {
                truncated = true;
                return false;
            }
            matches.push_back({{"category", group}, {"data", std::move(record)}});
            return true;
        });
        if (truncated) break;
    }
    ordered_json result = ordered_json::object();
    result["matches"] = std::move(matches);
    result["truncated"] = truncated;
    return result;
}

ordered_json GPTControlToolRegistry::read_chapter(const QString& target) const {
    const NovelDocument novel = NovelRepository(BookPaths(root_).novel()).load();
    const qsizetype at = find_target(
        novel.chapters, target, [](const Chapter& c) { return c.chapter_id; }, [](const Chapter& c) { return c.title; });
    // An unknown target is a ValueError for this call alone. The full chapter dict, content
    // included, is returned and then measured against MAX_TEXT in call.
    if (at < 0) throw ValueError(QStringLiteral("找不到指定章節。"));
    return novel.chapters[at].to_dict();
}

ordered_json GPTControlToolRegistry::run_novel_check(qint64 max_issues) const {
    const DebugReport report = NovelDebugger(root_).run();
    // Takes the first max_issues issues in report order, while total keeps the full count; e.g. 80
    // issues with max_issues 50 return 50 issues and total 80.
    const qsizetype count = std::min<qsizetype>(std::clamp<qint64>(max_issues, 1, 50), report.issues.size());
    ordered_json issues = ordered_json::array();
    for (qsizetype i = 0; i < count; ++i) {
        const NovelIssue& issue = report.issues[i];
        issues.push_back({{"level", to_std(issue.severity())},
                          {"type", to_std(issue.category())},
                          {"location", to_std(issue.location())},
                          {"problem", to_std(issue.message())},
                          {"suggestion", to_std(issue.suggestion())}});
    }
    ordered_json checks = ordered_json::array();
    for (const QString& check : report.checks) checks.push_back(to_std(check));
    ordered_json result = ordered_json::object();
    result["issues"] = std::move(issues);
    result["checks"] = std::move(checks);
    result["total"] = report.issues.size();
    return result;
}

GPTControlApplyResult GPTControlToolRegistry::apply_pending() {
    // pending_ is cleared only after apply returns, so when apply throws the proposals stay
    // queued.
    const GPTControlApplyResult result = apply(root_, pending_);
    pending_.clear();
    return result;
}

GPTControlApplyResult GPTControlToolRegistry::apply(const QString& root, const QList<GPTControlProposal>& proposals,
                                                    const std::function<bool()>& cancel_check) {
    // Checked only at the two points below, after the backup service opens and after loading; once
    // writing starts, cancelling does not stop it.
    const auto stop_if_cancelled = [&] {
        if (cancel_check && cancel_check())
            throw GenerationCancelledError(QStringLiteral("GPT 修改套用已停止，小說資料沒有變更。"));
    };
    // An empty list and then a mix of hashes are refused before any lock is taken.
    if (proposals.isEmpty()) throw ValueError(QStringLiteral("目前沒有等待確認的修改。"));
    // Every proposal must carry the first one's hash, so previews stamped with different hashes
    // are never applied together.
    const QString source_hash = proposals.first().source_hash();
    for (const GPTControlProposal& proposal : proposals)
        if (proposal.source_hash() != source_hash)
            throw RuntimeError(QStringLiteral("修改預覽不是同一個資料版本，請重新要求 GPT。"));
    const BookPaths paths(root);
    const NovelRepository novel(paths.novel());
    const CharacterRepository characters(paths.characters());
    const WorldRepository world(paths.world());
    const StoryDesignRepository story(paths.story_design());
    // Every data file, from the hash check to the end of a restore: a restore puts back the whole of
    // data/, so no other writer of this process may slip in (its write would be rolled back too).
    const DataStoreLocks locks(paths, {paths.novel(), characters.path(), world.storage_path(), story.storage_path});
    // The backup service checks the book while the data hash is taken: both only read, and a
    // changed hash still comes first.
    std::optional<BookBackupService> opened;
    std::exception_ptr opening_failure;
    // opened and opening_failure are written only by the task and read only after opening.wait(),
    // which orders those accesses.
    std::future<void> opening = std::async(std::launch::async, [&] {
        try {
            opened.emplace(root);
        } catch (...) {
            opening_failure = std::current_exception();
        }
    });
    // A preview left without a hash (its run could not take one) never matches.
    const bool unchanged = !source_hash.isEmpty() && AIDataProposalEngine::data_hash(root) == source_hash;
    // Waits even when the hash differs, so the task never outlives opened and opening_failure,
    // which live in this frame.
    opening.wait();
    if (!unchanged) throw RuntimeError(QStringLiteral("預覽產生後小說資料已有變更，請重新要求 GPT。"));
    if (opening_failure) std::rethrow_exception(opening_failure);
    stop_if_cancelled();
    const BookBackupService& backups = *opened;
    // Runs after the hash and cancel checks and before the backup is made, so a refusal here
    // leaves no backup behind.
    OperationJournal::refuse_if_standing(paths, OperationJournal::GPT_CONTROL);
    // The stores are read while the backup is made: both only read, under the locks held here,
    // and a backup failure still comes first.
    std::future<GPTBook> loading = std::async(std::launch::async, [&] {
        return GPTBook{novel.load(), characters.load_all(), world.load_all(), story.load()};
    });
    // The backup is made here while the task loads. If this throws, the std::async future's
    // destructor still waits for the load, so the task never outlives the repositories it reads.
    const QString backup_path = backups.create_backup(BACKUP_LABEL, BACKUP_PREFIX).path();
    // get rethrows a load failure, which therefore shows only after a backup has succeeded.
    GPTBook book = loading.get();
    stop_if_cancelled();
    write_or_restore(
        backups, backup_path, OperationJournal::GPT_CONTROL,
        [&] {
            // Proposals apply in queue order to the one in-memory book, so a later proposal sees
            // an earlier one's result; e.g. a chapter created and then updated by its title in the
            // same batch.
            for (const GPTControlProposal& proposal : proposals) {
                if (proposal.category() == QLatin1String("chapter")) apply_chapter(book, proposal);
                else if (proposal.category() == QLatin1String("character")) apply_character(book, proposal);
                else if (proposal.category() == QLatin1String("world")) apply_world(book, proposal);
                else apply_story(book, proposal);
            }
            // Saves start only after every proposal has applied, and each of the four stores is
            // saved in full, one after another.
            novel.save(book.novel);
            characters.save_all(book.characters);
            world.save_all(book.world);
            story.save(book.story);
            // Every store written must read back; the checks are independent reads.
            run_parallel({[&] { BookManager::validate_book_root(root); }, [&] { novel.load(); },
                          [&] { characters.load_all(); }, [&] { world.load_all(); }, [&] { story.load(); }});
        },
        QStringLiteral("GPT 寫入失敗，已自動還原："), QStringLiteral("GPT 寫入失敗，且自動還原失敗："));
    // applied_count is the number of proposals passed in, because any failure has already thrown
    // before this line.
    return {static_cast<int>(proposals.size()), backup_path};
}
