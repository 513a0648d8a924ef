// The consistency engine (with the trackers and the ledger it runs) on a small fixed book whose
// chapter texts and record texts come from the input: the bytes are read as UTF-16 (so lone
// surrogates and supplementary characters come through) and cut at U+0001 into the texts below,
// in order. Crashes, hangs, unknown severities, chapter ids that are no chapter's, an empty
// message, check names other than the fixed ones, and two ledger issues with one key are faults.
#include "app/chapters/novel_document.h"
#include "app/characters/character.h"
#include "app/entity_links/entity_link.h"
#include "app/map_editor/map_entry.h"
#include "app/novel_debug/novel_consistency_engine.h"
#include "app/story_design/story_design_document.h"
#include "app/world/world_entry.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <tuple>

namespace {

QString text_at(const QStringList& parts, int i) { return i < parts.size() ? parts[i] : QString(); }

struct FixedBook {
    NovelDocument document;
    QList<Character> characters;
    QList<WorldEntry> world;
    QList<MapEntry> map;
    StoryDesignDocument design;
    QList<EntityLink> links;
};

FixedBook book_from(const QStringList& parts) {
    FixedBook book;
    int n = 0;
    const auto next = [&] { return text_at(parts, n++); };
    for (int k = 1; k <= 3; ++k) {
        Chapter chapter(QStringLiteral("第%1章").arg(k), QString(), QString(), QString(), QStringLiteral("c%1").arg(k));
        chapter.content = next();
        chapter.summary = next();
        // A title as any text, even a blank one, as a caller might hand in.
        if (k == 2) chapter.title = next();
        book.document.chapters.append(chapter);
    }
    Character lin({.name = QStringLiteral("林月"), .character_id = QStringLiteral("lin")});
    lin.alias = next();
    lin.age = next();
    lin.status = next();
    lin.abilities = next();
    book.characters = {lin, Character({.name = QStringLiteral("星辰"), .alias = QStringLiteral("阿星"),
                                       .character_id = QStringLiteral("xing")})};
    book.world = {
        WorldEntry(QStringLiteral("skill"), QStringLiteral("月華斬"),
                   {{QStringLiteral("users"), next()}, {QStringLiteral("conditions"), next()}}, {}, QStringLiteral("s")),
        WorldEntry(QStringLiteral("item"), QStringLiteral("寶劍"), {{QStringLiteral("owner"), next()}}, {}, QStringLiteral("i")),
        WorldEntry(QStringLiteral("location"), QStringLiteral("古廟"), {}, {}, QStringLiteral("l")),
        WorldEntry(QStringLiteral("timeline"), QStringLiteral("大戰"), {{QStringLiteral("time"), next()}}, {}, QStringLiteral("t")),
    };
    book.map = {MapEntry({.kind = QStringLiteral("city"), .name = QStringLiteral("青石鎮"), .x = 0, .y = 0}),
                MapEntry({.kind = QStringLiteral("region"), .name = QStringLiteral("白雲城"), .x = 900, .y = 0})};
    ForeshadowItem foreshadow({.title = QStringLiteral("古劍"), .item_id = QStringLiteral("f")});
    foreshadow.setup = next();
    foreshadow.planted_chapter = next();
    foreshadow.payoff_chapter = next();
    foreshadow.status = FORESHADOW_STATUS_LABELS[parts.size() % FORESHADOW_STATUS_LABELS.size()].first;
    book.design.foreshadows = {foreshadow};
    PlotBeat beat({.title = QStringLiteral("初遇"), .beat_id = QStringLiteral("b")});
    beat.chapter_ref = next();
    beat.purpose = next();
    book.design.beats = {beat};
    book.links = {EntityLink(QStringLiteral("character"), QStringLiteral("xing"), QStringLiteral("修習"),
                             QStringLiteral("world:skill"), QStringLiteral("s"))};
    return book;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    const FixedBook book = book_from(input.split(QChar(1)));
    const NovelConsistencyEngine engine;
    const ConsistencyResult result =
        engine.analyze(book.document, book.characters, book.world, book.map, book.design, book.links);

    static const QSet<QString> SEVERITIES = {NovelIssue::ERROR, NovelIssue::WARNING, NovelIssue::INFO};
    const QSet<QString> chapter_ids = {QString(), QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3")};
    std::set<std::tuple<QString, QString, QString, QString, QString>> ledger_keys;
    for (const NovelIssue& issue : result.issues) {
        if (!SEVERITIES.contains(issue.severity()) || !chapter_ids.contains(issue.chapter_id())) std::abort();
        if (issue.message().isEmpty() || issue.category().isEmpty()) std::abort();
        if (issue.category() == QStringLiteral("一致性：人物狀態") || issue.category() == QStringLiteral("一致性：傷勢狀態")) {
            const auto key = std::make_tuple(issue.severity(), issue.category(), issue.location(), issue.message(),
                                             issue.chapter_id());
            if (ledger_keys.contains(key)) std::abort();
            ledger_keys.insert(key);
        }
    }
    // The same book always gives the same check names, whatever its texts.
    static const QStringList CHECKS = [] {
        const FixedBook plain = book_from({});
        return NovelConsistencyEngine().analyze(plain.document, plain.characters, plain.world, plain.map, plain.design,
                                                plain.links).checks;
    }();
    if (result.checks != CHECKS) std::abort();
    return 0;
}
