// The linked-update analysis of one chapter of the small fuzzing book (fuzz/recognition_book.h, with
// a story design and a chapter added) on arbitrary text (the bytes read as UTF-16, so lone
// surrogates and supplementary characters come through). Crashes, hangs, more than 250 candidates,
// repeated or malformed ids, unknown change types or labels, and a report that does not name the
// chapter's text are faults; a blank text is refused with its message.
#include "app/books/book_paths.h"
#include "app/chapters/desk/chapter_linked_update_coordinator.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "fuzz/recognition_book.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

namespace {

const QString FUZZ_CHAPTER_ID = QStringLiteral("fuzzchapter0000000000000000000000");

// novel.json with one chapter of the text, written plainly (the store's own save syncs the disk).
void write_fuzz_chapter(const QString& content) {
    const NovelDocument novel(QStringLiteral("測試"),
                              {Chapter(QStringLiteral("第一章"), content, QString(), QString(), FUZZ_CHAPTER_ID,
                                       QStringLiteral("2024-01-01T00:00:00+00:00"),
                                       QStringLiteral("2024-01-01T00:00:00+00:00"))});
    QFile file(BookPaths(fuzz_recognition_book()).novel());
    const QByteArray bytes = QByteArray::fromStdString(novel.to_dict().dump());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) std::abort();
}

ChapterLinkedUpdateCoordinator& fuzz_coordinator() {
    static ChapterLinkedUpdateCoordinator* coordinator = [] {
        const BookPaths paths(fuzz_recognition_book());
        QFile design(paths.story_design());
        const QByteArray bytes =
            R"({"format_version":1,"foreshadows":[{"item_id":"f1","title":"玄鐵之謎","status":"planned"},)"
            R"({"item_id":"f2","title":"雷","status":"planted"}]})";
        if (!design.open(QIODevice::WriteOnly) || design.write(bytes) != bytes.size()) std::abort();
        design.close();
        write_fuzz_chapter(QStringLiteral("林凡來到王城。"));
        return new ChapterLinkedUpdateCoordinator(paths.root());
    }();
    return *coordinator;
}

const QStringList CHANGE_TYPES = {
    LinkedUpdateCandidate::ENTITY_LINK,        LinkedUpdateCandidate::ENTITY_LINK_BY_NAME,
    LinkedUpdateCandidate::NEW_CHARACTER,      LinkedUpdateCandidate::NEW_WORLD_ENTRY,
    LinkedUpdateCandidate::CHARACTER_LOCATION, LinkedUpdateCandidate::CHARACTER_LOCATION_BY_NAME,
    LinkedUpdateCandidate::WORLD_FIELD,        LinkedUpdateCandidate::WORLD_FIELD_BY_NAME,
    LinkedUpdateCandidate::FORESHADOW_STATUS,  LinkedUpdateCandidate::STORY_EVENT};
const QStringList LABELS = {QStringLiteral("高"), QStringLiteral("中"), QStringLiteral("低")};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ChapterLinkedUpdateCoordinator& coordinator = fuzz_coordinator();
    const QString content(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    write_fuzz_chapter(content);
    try {
        const LinkedUpdateReport report = coordinator.analyze(FUZZ_CHAPTER_ID);
        if (text::trimmed(content).isEmpty()) std::abort();
        if (report.content_hash() != ChapterLinkedUpdateCoordinator::_content_hash(content)) std::abort();
        if (report.candidates().size() > ChapterLinkedUpdateCoordinator::MAX_CANDIDATES) std::abort();
        QSet<QString> ids;
        for (const LinkedUpdateCandidate& candidate : report.candidates()) {
            const QString& id = candidate.candidate_id();
            if (id.size() != 24 || ids.contains(id)) std::abort();
            for (const QChar c : id)
                if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) std::abort();
            ids.insert(id);
            if (!CHANGE_TYPES.contains(candidate.change_type()) || !LABELS.contains(candidate.confidence())) std::abort();
            if (candidate.confidence_score() < 0 || candidate.confidence_score() > 100) std::abort();
            if (candidate.title().isEmpty() || candidate.category().isEmpty()) std::abort();
        }
    } catch (const RuntimeError& error) {
        if (error.message() != ChapterLinkedUpdateCoordinator::EMPTY_CHAPTER || !text::trimmed(content).isEmpty())
            std::abort();
    }
    return 0;
}
