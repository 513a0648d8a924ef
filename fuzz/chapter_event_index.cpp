// The event index over fuzzed chapter texts: the input, split at NUL bytes, gives the title,
// summary and content of up to three chapters (as UTF-8). Crashes, hangs and exceptions are
// faults, and so is an index that breaks its own rules: a payload of another shape than its
// readers take, rows beyond their limits, chapters out of order in the inverted index, or a
// build that reuses the previous build's matches and differs from one made from scratch.
#include "app/chapters/novel_document.h"
#include "app/characters/character.h"
#include "app/common/text.h"
#include "app/map_editor/map_entry.h"
#include "app/novel_ai/context/chapter_event_index.h"
#include "app/novel_ai/context/segment_shapes.h"
#include "app/novel_debug/state_event.h"
#include "app/story_design/story_design_document.h"
#include "app/world/world_entry.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

QList<Character> cast() {
    return {Character({.name = "林凡", .alias = "小凡", .character_id = "a"}), Character({.name = "周青", .character_id = "b"}),
            Character({.name = "周青", .alias = "阿青", .character_id = "c"})};
}

QList<WorldEntry> world() {
    return {WorldEntry("equipment", "玄鐵甲"), WorldEntry("item", "玄鐵"), WorldEntry("pet", "雷鷹"),
            WorldEntry("skill", "雷光斬"), WorldEntry("location", "王城"), WorldEntry("monster", "影狼"),
            WorldEntry("faction", "青石會")};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QList<Character> characters = cast();
    static const QList<WorldEntry> entries = world();
    static const QList<MapEntry> places = {MapEntry({.kind = "city", .name = "青石鎮"}), MapEntry({.kind = "region", .name = "王城"})};
    static StoryDesignDocument design = [] {
        StoryDesignDocument d;
        d.foreshadows.append(ForeshadowItem({.title = "玄鐵甲之謎", .setup = "他拿起玄鐵甲", .item_id = "x"}));
        return d;
    }();
    static const std::shared_ptr<ChapterMatchMemory> memory = new_chapter_match_memory();

    const QList<QByteArray> parts = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    NovelDocument document;
    // Ids repeat (c0, c1, c0): the reused matches must follow the texts, not the ids.
    for (qsizetype i = 0; i < parts.size() && document.chapters.size() < 3; i += 3) {
        const QString title = text::trimmed(QString::fromUtf8(parts.value(i)));
        const QString id = QStringLiteral("c%1").arg(document.chapters.size() % 2);
        document.chapters.append(Chapter(title.isEmpty() ? QStringLiteral("章") : title,
                                         QString::fromUtf8(parts.value(i + 2)), QString::fromUtf8(parts.value(i + 1)),
                                         QString(), id));
    }
    const ordered_json fresh = chapter_event_index::build(document, characters, entries, places, design, {}, nullptr);
    const ordered_json remembered = chapter_event_index::build(document, characters, entries, places, design, {}, memory.get());
    if (fresh != remembered) std::abort();
    if (!segment_payload_has_shape(QStringLiteral("event"), fresh)) std::abort();
    for (const ordered_json& row : fresh["chapters"]) {
        if (row["time"].size() > 8 || row["locations"].size() > 20) std::abort();
        if (text::length(QString::fromStdString(row["event"].get<std::string>())) > 300) std::abort();
    }
    for (const auto& term : fresh["inverted_index"].items()) {
        int last = 0;
        for (const ordered_json& chapter : term.value()) {
            if (chapter.get<int>() <= last) std::abort();
            last = chapter.get<int>();
        }
    }
    return 0;
}
