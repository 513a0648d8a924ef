// The chapter desk's two ways of reading a chapter reference, the completion check and the writing
// reference on a small fixed book whose texts come from the input: the bytes are read as UTF-16 (so
// lone surrogates and supplementary characters come through) and cut at U+0001 into the texts
// below, in order.
//
// Faults: crashes and hangs; the two reference rules disagreeing on whether a reference names a
// chapter (the completion check may name two chapters, an exact title and a number, but the
// reference panel's one chapter must be among them, and one names none exactly when the other
// does); a position outside the book; a completion level other than the four; a verdict that does
// not follow the checks; a handoff that does not start with its heading; reference entries out of
// relevance order or without the overview first; and, for input without a lone surrogate, any
// shown text that has one (a cut through a surrogate pair).
#include "app/chapters/desk/chapter_completion_engine.h"
#include "app/chapters/desk/writing_reference_engine.h"
#include "app/characters/character.h"
#include "app/map_editor/map_entry.h"
#include "app/novel_debug/foreshadow_tracker_engine.h"
#include "app/novel_debug/outline_tracker_engine.h"
#include "app/novel_debug/story_state_ledger_engine.h"
#include "app/novel_debug/tracker_rules.h"
#include "app/story_design/story_design_document.h"
#include "app/world/world_entry.h"
#include "app/world/world_schema_registry.h"

#include <QSet>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr int CHAPTERS = 4;

QString part_at(const QStringList& parts, int i) { return i < parts.size() ? parts[i] : QString(); }

struct FuzzBook {
    NovelDocument document{QStringLiteral("霧港")};
    QList<Character> characters;
    QList<WorldEntry> world;
    StoryDesignDocument design;
    QString reference;
};

FuzzBook fuzz_book(const QStringList& parts) {
    FuzzBook book;
    int n = 0;
    const auto next = [&] { return part_at(parts, n++); };
    book.reference = next();
    for (int k = 1; k <= CHAPTERS; ++k) {
        Chapter chapter(QStringLiteral("第%1章").arg(k), QString(), QString(), QString(), QStringLiteral("c%1").arg(k));
        // Titles and ids as any text, even one that is another chapter's number or a copy of another;
        // the store never keeps an empty id.
        chapter.title = next();
        if (k <= 2) {
            const QString id = next();
            if (!id.isEmpty()) chapter.chapter_id = id;
        }
        chapter.content = next();
        chapter.summary = next();
        chapter.notes = next();
        book.document.chapters.append(chapter);
    }
    Character lin({.name = QStringLiteral("林風"), .character_id = QStringLiteral("lin")});
    lin.name = next();
    lin.alias = next();
    lin.age = next();
    book.characters = {lin};
    book.world = {WorldEntry(QStringLiteral("item"), QStringLiteral("赤霄劍"), {{QStringLiteral("owner"), next()}},
                             {next()}, QStringLiteral("i"))};
    ForeshadowItem foreshadow({.title = QStringLiteral("古劍"), .item_id = QStringLiteral("f")});
    foreshadow.title = next();
    foreshadow.planted_chapter = next();
    foreshadow.payoff_chapter = next();
    book.design.foreshadows = {foreshadow};
    PlotBeat beat({.title = QStringLiteral("初遇"), .beat_id = QStringLiteral("b")});
    beat.chapter_ref = book.reference;
    beat.related_entities = next();
    book.design.beats = {beat};
    return book;
}

bool has_lone_surrogate(const QString& text) { return !text.isValidUtf16(); }

void check_reference_rules(const FuzzBook& book) {
    const TrackerChapterIndex index(book.document);
    const std::optional<int> found = WritingReferenceEngine::chapter_from_reference(index, book.reference);
    QSet<int> named;
    for (int p = 1; p <= CHAPTERS; ++p)
        if (ChapterCompletionEngine::reference_names_chapter(book.reference, book.document.chapters[p - 1], p))
            named.insert(p);
    if (found.has_value() == named.isEmpty()) std::abort();
    if (found && (*found < 1 || *found > CHAPTERS || !named.contains(*found))) std::abort();
}

void check_completion(const FuzzBook& book, const QString& chapter_id, bool clean_input) {
    const OutlineTrackerResult outline = OutlineTrackerEngine().analyze(book.document, book.design);
    const ForeshadowTrackerResult foreshadows = ForeshadowTrackerEngine().analyze(book.document, book.design);
    const StateLedgerResult ledger = StoryStateLedgerEngine().build(book.document, book.characters, book.world, {});
    const ChapterCompletionResult result =
        ChapterCompletionEngine().analyze(book.document, chapter_id, outline, foreshadows, ledger, {}, book.design);
    static const QSet<QString> LEVELS = {ChapterCompletionCheck::PASSED, ChapterCompletionCheck::WARNING,
                                         ChapterCompletionCheck::ERROR, ChapterCompletionCheck::INFO};
    bool any_error = false;
    for (const ChapterCompletionCheck& check : result.checks) {
        if (!LEVELS.contains(check.level())) std::abort();
        any_error = any_error || check.level() == ChapterCompletionCheck::ERROR;
    }
    if (result.checks.size() < 8 || result.ready() == any_error) std::abort();
    if (!result.handoff_text.startsWith(QStringLiteral("【本章完成交接】\n"))) std::abort();
    if (clean_input && (has_lone_surrogate(result.handoff_text) || has_lone_surrogate(result.report_text()))) std::abort();
}

void check_writing_reference(const FuzzBook& book, const QString& chapter_id, bool clean_input) {
    // A book folder without custom categories: the built-in ones only.
    static const QTemporaryDir folder;
    static const WorldSchemaRegistry registry(folder.path());
    const WritingReferenceResult result =
        WritingReferenceEngine().build(book.document, chapter_id, book.characters, book.world, {}, book.design, registry);
    if (result.entries.isEmpty() || result.entries.first().category() != QStringLiteral("overview")) std::abort();
    for (qsizetype i = 1; i < result.entries.size(); ++i)
        if (result.entries[i].relevance() > result.entries[i - 1].relevance()) std::abort();
    if (!clean_input) return;
    for (const WritingReferenceEntry& entry : result.entries)
        if (has_lone_surrogate(entry.summary()) || has_lone_surrogate(entry.detail())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    const FuzzBook book = fuzz_book(input.split(QChar(1)));
    check_reference_rules(book);
    // Check the chapter the reference points at when it does, else the last one; a duplicated id
    // finds the first chapter with it either way.
    const TrackerChapterIndex index(book.document);
    const int position = WritingReferenceEngine::chapter_from_reference(index, book.reference).value_or(CHAPTERS);
    const QString chapter_id = book.document.chapters[position - 1].chapter_id;
    const bool clean_input = !has_lone_surrogate(input);
    check_completion(book, chapter_id, clean_input);
    check_writing_reference(book, chapter_id, clean_input);
    return 0;
}
