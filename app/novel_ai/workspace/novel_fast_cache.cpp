/*
 * Builds and keeps one JSON summary of the book (chapters, characters, world, map, foreshadows,
 * repeated sentences) derived from its source files. `load` first gets a SHA-256 fingerprint over
 * the source files' names and bytes; it reuses the remembered one while the file stamps are
 * unchanged. It then returns, in order, the data held in memory, the cache file if its version,
 * fingerprint and shape all match, or data built now and written to the cache file. The remembered
 * fingerprint, stamps, cache-file stamp and data are guarded by `memory_lock_`. Ledger builds are
 * serialized by `ledger_lock_` and share one resume object across rebuilds.
 */
#include "app/novel_ai/workspace/novel_fast_cache.h"

#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/hashing.h"
#include "app/common/json_store.h"
#include "app/common/text.h"
#include "app/common/token_scanner.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_debug/story_state_ledger_engine.h"
#include "app/story_design/story_design_repository.h"
#include "app/world/world_repository.h"
#include "app/world/world_schema_registry.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace fast_cache_detail {

// Keeps the list order; an empty list gives an empty JSON array, never null.
ordered_json texts(const QStringList& list) {
    ordered_json array = ordered_json::array();
    for (const QString& item : list) array.push_back(to_std(item));
    return array;
}

ordered_json numbers(const QList<int>& list) {
    ordered_json array = ordered_json::array();
    for (const int item : list) array.push_back(item);
    return array;
}

// Both full-width and ASCII `!` and `?` end a sentence, but an ASCII period does not, so "a.b"
// stays one piece.
bool sentence_end(char16_t c) { return c == u'。' || c == u'！' || c == u'？' || c == u'!' || c == u'?' || c == u'\n'; }

// The pieces of a text between runs of end marks and line feeds, white space collapsed and trimmed.
QStringList sentence_pieces(const QString& content) {
    QStringList pieces;
    QString piece;
    // Walks by code point so a surrogate pair is copied whole. A space is written only before a
    // later non-space and only once text exists, so "  甲  乙 " becomes "甲 乙". A piece of only
    // spaces yields an empty string, which build_data drops by its length check.
    const auto flush = [&] {
        QString collapsed;
        bool in_space = false;
        for (qsizetype i = 0; i < piece.size();) {
            const text::CodePoint point = text::code_point_at(piece, i);
            if (text::is_space(point.value)) {
                in_space = true;
            } else {
                if (in_space && !collapsed.isEmpty()) collapsed.append(QLatin1Char(' '));
                in_space = false;
                collapsed.append(QStringView(piece).mid(i, point.units));
            }
            i += point.units;
        }
        pieces.append(collapsed);
        piece.clear();
    };
    // Walks UTF-16 units; every end mark is a single unit, so no code point is split. Because a
    // flush needs a non-empty piece, "你好。。再見！" gives just "你好" and "再見".
    for (const QChar c : content) {
        if (sentence_end(c.unicode())) {
            if (!piece.isEmpty()) flush();
            continue;
        }
        piece.append(c);
    }
    if (!piece.isEmpty()) flush();
    return pieces;
}

// `chapters` gets one 1-based chapter number per occurrence. A sentence used twice in chapter 3
// holds {3, 3}, which is enough to count as repeated.
struct Repeat {
    QString text;
    QList<int> chapters;
};

}  // namespace fast_cache_detail

using namespace fast_cache_detail;

// The fingerprint hashes these names and files in this order, and the stamp list is compared in
// this order.
const QStringList NovelFastCache::SOURCE_FILES = {
    QStringLiteral("novel.json"),         QStringLiteral("characters.json"),         QStringLiteral("world.json"),
    QStringLiteral("map.json"),           QStringLiteral("story_design.json"),        QStringLiteral("entity_links.json"),
    QStringLiteral("character_relations.json"), QStringLiteral("custom_categories.json"), QStringLiteral("story_events.json"),
};

// The resume object is made once and passed to every ledger build by this cache.
NovelFastCache::NovelFastCache(const QString& project_root)
    : root_(BookManager::book_root_with_required_files(project_root)),
      cache_file_(BookPaths(root_).fast_novel_cache()),
      ledger_resume_(std::make_unique<LedgerResume>()) {}

NovelFastCache::~NovelFastCache() = default;

// One stamp per source file, missing files included, in SOURCE_FILES order.
std::vector<FileStamp> NovelFastCache::source_stamps() const {
    const BookPaths paths(root_);
    std::vector<FileStamp> stamps;
    for (const QString& name : SOURCE_FILES) stamps.push_back(FileStamp::of(paths.data_dir() + QLatin1Char('/') + name));
    return stamps;
}

// Storing the cache file's stamp lets `load` reject the memory copy once that file changes on
// disk. If another call has replaced the remembered fingerprint since `fingerprint` was computed,
// the stamps are dropped so the next question hashes again.
void NovelFastCache::remember(const QString& fingerprint, std::shared_ptr<const ordered_json> data) {
    const std::lock_guard<std::mutex> hold(memory_lock_);
    memory_.cache_file = FileStamp::of(cache_file_);
    memory_.data = std::move(data);
    if (memory_.fingerprint != fingerprint) memory_.sources.clear();
}

QString NovelFastCache::fingerprint() const {
    // Stamps taken before the read: a write during the hash changes them, so its bytes are hashed
    // at the next question.
    const std::vector<FileStamp> stamps = source_stamps();
    {
        const std::lock_guard<std::mutex> hold(memory_lock_);
        // Fast path: while every stamp matches the set recorded at the last hash, no source byte
        // is read.
        if (!memory_.fingerprint.isEmpty() && memory_.sources == stamps) return memory_.fingerprint;
    }
    const BookPaths paths(root_);
    Sha256Hasher hasher;
    for (const QString& name : SOURCE_FILES) {
        hasher.add(name.toUtf8());
        const QString path = paths.data_dir() + QLatin1Char('/') + name;
        // A missing file adds only its name to the hash.
        if (QFileInfo(path).isFile()) hasher.add_file(path);
    }
    const QString hex = hasher.hex();
    const std::lock_guard<std::mutex> hold(memory_lock_);
    // A new hash drops the memory data, so `load` can never return data built from other sources;
    // an equal hash keeps it.
    if (memory_.fingerprint != hex) {
        memory_.data.reset();
        memory_.fingerprint = hex;
    }
    memory_.sources = stamps;
    return hex;
}

// The bool is true when the data came from memory or the cache file and false when it was built
// now; `force` skips both of those.
std::pair<std::shared_ptr<const ordered_json>, bool> NovelFastCache::load(bool force) {
    const QString print = fingerprint();
    if (!force) {
        {
            const std::lock_guard<std::mutex> hold(memory_lock_);
            // The memory copy also needs the cache file unchanged since it was last read or
            // written.
            if (memory_.data && memory_.fingerprint == print && memory_.cache_file == FileStamp::of(cache_file_))
                return {memory_.data, true};
        }
        try {
            const QFileInfo info(cache_file_);
            // A file over MAX_FILE_BYTES is treated like a missing one and rebuilt.
            if (info.isFile() && info.size() <= MAX_FILE_BYTES) {
                ordered_json file = parse_json(read_file_bytes(cache_file_, MAX_FILE_BYTES));
                if (file.is_object() && file.contains("format_version") && file.contains("source_fingerprint") &&
                    file.contains("data")) {
                    const ordered_json& version = file["format_version"];
                    const ordered_json& stored = file["source_fingerprint"];
                    // A mismatch in version, fingerprint or shape falls through to the rebuild
                    // below, the same as a parse failure.
                    if (version.is_number_integer() && version.get<qint64>() == FORMAT_VERSION && stored.is_string() &&
                        to_q(stored.get<std::string>()) == print && data_is_usable(file["data"])) {
                        // The data is moved out of the parsed file and shared as const, so callers
                        // and the memory copy use one object.
                        auto data = std::make_shared<const ordered_json>(std::move(file["data"]));
                        remember(print, data);
                        return {data, true};
                    }
                }
            }
        } catch (const std::exception&) {
            // A cache file that cannot be read or parsed is the same as none: it is rebuilt below.
        }
    }
    // The rebuild writes the version and fingerprint beside the data so a later `load` can check
    // them.
    ordered_json file = ordered_json::object();
    file["format_version"] = FORMAT_VERSION;
    file["source_fingerprint"] = to_std(print);
    file["data"] = build_data();
    JsonWriteOptions options;
    options.file.temp_prefix = QStringLiteral(".fast-cache.");
    options.file.durable = false;
    try {
        write_json_file(cache_file_, file, options);
    } catch (const RuntimeError& error) {
        throw RuntimeError(QStringLiteral("無法寫入快速查詢快取：") + error.message());
    }
    auto data = std::make_shared<const ordered_json>(std::move(file["data"]));
    remember(print, data);
    return {data, false};
}

// Checks the shape that readers of the data rely on; one bad key or type rejects the whole file.
// Map rows are only required to be objects, and foreshadow rows only need a string title.
bool NovelFastCache::data_is_usable(const ordered_json& data) {
    if (!data.is_object()) return false;
    const auto is_list_of_objects = [&](const char* key) {
        if (!data.contains(key) || !data[key].is_array()) return false;
        return std::all_of(data[key].begin(), data[key].end(), [](const ordered_json& row) { return row.is_object(); });
    };
    if (!data.contains("novel_title") || !data["novel_title"].is_string()) return false;
    if (!data.contains("chapter_count") || !data["chapter_count"].is_number_integer()) return false;
    for (const char* key : {"chapters", "characters", "world", "map", "foreshadows", "duplicates"})
        if (!is_list_of_objects(key)) return false;
    const auto string_list = [](const ordered_json& row, const char* key) {
        if (!row.contains(key) || !row[key].is_array()) return false;
        return std::all_of(row[key].begin(), row[key].end(), [](const ordered_json& v) { return v.is_string(); });
    };
    const auto integer_list = [](const ordered_json& row, const char* key) {
        if (!row.contains(key) || !row[key].is_array()) return false;
        return std::all_of(row[key].begin(), row[key].end(), [](const ordered_json& v) { return v.is_number_integer(); });
    };
    // `test` is a type-test member of ordered_json, such as &ordered_json::is_string, called on
    // the row's value.
    const auto has = [](const ordered_json& row, const char* key, bool (ordered_json::*test)() const noexcept) {
        return row.contains(key) && (row[key].*test)();
    };
    for (const ordered_json& row : data["chapters"])
        if (!has(row, "index", &ordered_json::is_number_integer) || !has(row, "word_count", &ordered_json::is_number_integer) ||
            !has(row, "title", &ordered_json::is_string) || !has(row, "summary", &ordered_json::is_string) ||
            !has(row, "chapter_id", &ordered_json::is_string) || !string_list(row, "characters"))
            return false;
    for (const ordered_json& row : data["characters"])
        if (!has(row, "name", &ordered_json::is_string) || !has(row, "last_appearance", &ordered_json::is_number_integer) ||
            !integer_list(row, "appearance_chapters"))
            return false;
    for (const ordered_json& row : data["world"])
        if (!has(row, "category", &ordered_json::is_string) || !has(row, "category_label", &ordered_json::is_string) ||
            !has(row, "name", &ordered_json::is_string) || !has(row, "fields", &ordered_json::is_object))
            return false;
    for (const ordered_json& row : data["foreshadows"])
        if (!has(row, "title", &ordered_json::is_string)) return false;
    for (const ordered_json& row : data["duplicates"])
        if (!has(row, "text", &ordered_json::is_string) || !has(row, "count", &ordered_json::is_number_integer) ||
            !integer_list(row, "chapters"))
            return false;
    return true;
}

// Reads every store once, runs the ledger, then makes one pass over the chapters for both
// appearances and sentences.
ordered_json NovelFastCache::build_data() {
    const BookPaths paths(root_);
    const NovelDocument document = NovelRepository(paths.novel()).load();
    const QList<Character> characters = CharacterRepository(paths.characters()).load_all();
    const QList<WorldEntry> world = WorldRepository(paths.world()).load_all();
    const QList<MapEntry> map = MapRepository(paths.map()).load_all();
    const StoryDesignDocument design = StoryDesignRepository(paths.story_design()).load();
    const WorldSchemaRegistry registry(root_);
    StateLedgerResult ledger;
    {
        // The lock serializes ledger builds because they all share `ledger_resume_`.
        const std::lock_guard<std::mutex> hold(ledger_lock_);
        ledger = StoryStateLedgerEngine(root_).build(document, characters, world, map, *ledger_resume_);
    }

    // Each character's names: its name and its alias, where not blank. All names are looked for in
    // one pass over each chapter.
    QStringList names;
    // For character k, names_of[k] holds the indices of its names in `names`. A character whose
    // name and alias are both blank gets an empty list and is never found in any chapter.
    QList<QList<int>> names_of;  // positions in `names`
    for (const Character& character : characters) {
        QList<int> own;
        for (const QString& name : {character.name, character.alias}) {
            if (text::trimmed(name).isEmpty()) continue;
            own.append(int(names.size()));
            names.append(name);
        }
        names_of.append(own);
    }
    const TokenScanner scanner(names);
    std::vector<bool> present;

    QList<QList<int>> appearances(characters.size());
    ordered_json chapter_rows = ordered_json::array();
    QList<Repeat> repeats;
    QHash<QString, qsizetype> repeat_place;
    for (qsizetype c = 0; c < document.chapters.size(); ++c) {
        const Chapter& chapter = document.chapters[c];
        const int number = int(c) + 1;
        QStringList met;
        // The presence flags are reset for each chapter, so a name counts only in the chapter
        // whose text holds it.
        present.assign(size_t(names.size()), false);
        scanner.mark_present(chapter.content, present);
        for (qsizetype k = 0; k < characters.size(); ++k) {
            const bool appears =
                std::any_of(names_of[k].cbegin(), names_of[k].cend(), [&](int name) { return present[size_t(name)]; });
            if (!appears) continue;
            appearances[k].append(number);
            // `met` keeps the order of the character list, and two characters sharing a name are
            // listed once.
            if (!met.contains(characters[k].name)) met.append(characters[k].name);
        }
        // Sentences shorter than MIN_SENTENCE are not counted. `repeat_place` maps a sentence to
        // its index in `repeats`, which keeps the order in which sentences were first seen.
        for (const QString& piece : sentence_pieces(chapter.content)) {
            if (text::length(piece) < MIN_SENTENCE) continue;
            auto place = repeat_place.constFind(piece);
            if (place == repeat_place.cend()) {
                place = repeat_place.insert(piece, repeats.size());
                repeats.append(Repeat{piece, {}});
            }
            repeats[place.value()].chapters.append(number);
        }
        ordered_json row = ordered_json::object();
        row["index"] = number;
        row["chapter_id"] = to_std(chapter.chapter_id);
        row["title"] = to_std(chapter.title);
        row["word_count"] = text::solid_length(chapter.content);
        row["characters"] = texts(met);
        row["summary"] = to_std(chapter.summary);
        chapter_rows.push_back(std::move(row));
    }

    ordered_json character_rows = ordered_json::array();
    for (qsizetype k = 0; k < characters.size(); ++k) {
        const Character& character = characters[k];
        ordered_json row = character.to_dict();
        row["appearance_chapters"] = numbers(appearances[k]);
        // Chapter numbers start at 1, so 0 always means the character never appears.
        row["last_appearance"] = appearances[k].isEmpty() ? 0 : appearances[k].last();
        // Ledger state, when the ledger has one for this character, replaces the defaults;
        // otherwise the location is unknown and the health falls back to the character's status or
        // "未設定".
        if (const std::optional<CharacterState> state = ledger.state(character.character_id)) {
            row["current_location"] = to_std(state->location());
            row["current_health"] = to_std(state->health());
            row["current_items"] = texts(state->items());
            row["known_skills"] = texts(state->known_skills());
        } else {
            row["current_location"] = "未知";
            row["current_health"] = to_std(character.status.isEmpty() ? QStringLiteral("未設定") : character.status);
            row["current_items"] = ordered_json::array();
            row["known_skills"] = ordered_json::array();
        }
        character_rows.push_back(std::move(row));
    }

    ordered_json world_rows = ordered_json::array();
    for (const WorldEntry& entry : world) {
        ordered_json fields = ordered_json::object();
        // Each field value is stored as a JSON string keyed by its field name.
        for (const auto& [key, value] : entry.fields) fields[to_std(key)] = to_std(value);
        ordered_json row = ordered_json::object();
        row["category"] = to_std(entry.category);
        row["category_label"] = to_std(registry.label(entry.category));
        row["name"] = to_std(entry.name);
        row["fields"] = std::move(fields);
        row["tags"] = texts(entry.tags);
        world_rows.push_back(std::move(row));
    }

    ordered_json map_rows = ordered_json::array();
    for (const MapEntry& entry : map) map_rows.push_back(entry.to_dict());

    ordered_json foreshadow_rows = ordered_json::array();
    for (const ForeshadowItem& item : design.foreshadows) {
        ordered_json row = ordered_json::object();
        row["title"] = to_std(item.title);
        row["status"] = to_std(foreshadow_status_label(item.status));
        row["planted_chapter"] = to_std(item.planted_chapter);
        row["payoff_chapter"] = to_std(item.payoff_chapter);
        row["setup"] = to_std(item.setup);
        row["clues"] = to_std(item.clues);
        row["payoff_plan"] = to_std(item.payoff_plan);
        foreshadow_rows.push_back(std::move(row));
    }

    QList<Repeat> repeated;
    // Only sentences with at least two occurrences are kept, whether these are in different
    // chapters or the same one.
    for (const Repeat& repeat : repeats)
        if (repeat.chapters.size() >= 2) repeated.append(repeat);
    // Most occurrences come first, ties go by code-point order of the text, and stable_sort keeps
    // any remaining equal entries in first-seen order. For example, a sentence with {1, 4, 4}
    // comes before one with {2, 5}.
    std::stable_sort(repeated.begin(), repeated.end(), [](const Repeat& a, const Repeat& b) {
        if (a.chapters.size() != b.chapters.size()) return a.chapters.size() > b.chapters.size();
        return text::compare_code_points(a.text, b.text) < 0;
    });
    ordered_json duplicate_rows = ordered_json::array();
    // At most MAX_DUPLICATES rows are kept, taken from the top of the sorted order.
    for (qsizetype i = 0; i < repeated.size() && i < MAX_DUPLICATES; ++i) {
        ordered_json row = ordered_json::object();
        row["text"] = to_std(repeated[i].text);
        row["chapters"] = numbers(repeated[i].chapters);
        // The count equals the number of listed chapter numbers, repeats within one chapter
        // included.
        row["count"] = repeated[i].chapters.size();
        duplicate_rows.push_back(std::move(row));
    }

    ordered_json data = ordered_json::object();
    data["novel_title"] = to_std(document.novel_title);
    data["chapter_count"] = document.chapters.size();
    data["chapters"] = std::move(chapter_rows);
    data["characters"] = std::move(character_rows);
    data["world"] = std::move(world_rows);
    data["map"] = std::move(map_rows);
    data["foreshadows"] = std::move(foreshadow_rows);
    data["duplicates"] = std::move(duplicate_rows);
    return data;
}
