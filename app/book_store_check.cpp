#include "app/book_store_check.h"

#include "app/ai_quality/ai_quality_repository.h"
#include "app/ai_training/author_training_repository.h"
#include "app/books/book_paths.h"
#include "app/characters/character_repository.h"
#include "app/chapters/novel_document.h"
#include "app/common/background_refresh.h"
#include "app/common/errors.h"
#include "app/common/store_snapshot.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/growth/growth_record_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/recognition_templates/recognition_template_repository.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "app/story_design/story_design_repository.h"
#include "app/story_events/story_event_repository.h"
#include "app/world/custom_category_repository.h"
#include "app/world/world_repository.h"

#include <QTimer>

#include <utility>
#include <vector>

namespace {

using Read = void (*)(const BookStoreCheckParameters& parameters, const QString& path);

struct StoreRead {
    QString file_name;
    Read read;
};

// Each store as the page that shows it reads it. The call log and the recognition templates have
// no page of their own: they are read as the AI jobs and the manuscript analysis read them.
const std::vector<StoreRead>& store_reads() {
    static const std::vector<StoreRead> reads = {
        {BookPaths::CHARACTERS_FILE, [](const auto&, const QString& path) { CharacterRepository(path).load_all(); }},
        {BookPaths::NOVEL_FILE, [](const auto& parameters, const QString&) { parameters.novel->get(); }},
        {BookPaths::WORLD_FILE, [](const auto&, const QString& path) { WorldRepository(path).load_all(); }},
        {BookPaths::CUSTOM_CATEGORIES_FILE,
         [](const auto&, const QString& path) { CustomCategoryRepository(path).load_all(); }},
        {BookPaths::MAP_FILE, [](const auto&, const QString& path) { MapRepository(path).load_all(); }},
        {BookPaths::CHARACTER_RELATIONS_FILE,
         [](const auto&, const QString& path) { RelationshipGraphRepository(path).load(); }},
        {BookPaths::ENTITY_LINKS_FILE, [](const auto&, const QString& path) { EntityLinkRepository(path).load_all(); }},
        {BookPaths::GROWTH_HISTORY_FILE, [](const auto&, const QString& path) { GrowthRecordRepository(path).load(); }},
        {BookPaths::STORY_EVENTS_FILE, [](const auto&, const QString& path) { StoryEventRepository(path).load_all(); }},
        {BookPaths::STORY_DESIGN_FILE, [](const auto&, const QString& path) { StoryDesignRepository(path).load(); }},
        {BookPaths::RECOGNITION_TEMPLATES_FILE,
         [](const auto&, const QString& path) { RecognitionTemplateRepository(path).load_all(); }},
        {BookPaths::AI_QUALITY_HISTORY_FILE, [](const auto&, const QString& path) { AIQualityRepository(path).load_all(); }},
        {BookPaths::AI_TRAINING_FILE, [](const auto&, const QString& path) { AuthorTrainingRepository(path).load_all(); }},
    };
    return reads;
}

}  // namespace

BookStoreCheck::BookStoreCheck(BookStoreCheckParameters parameters, RefreshOrder* order, QObject* parent)
    : QObject(parent),
      parameters_(std::move(parameters)),
      order_(order),
      opening_(new BackgroundRefresh(nullptr, this)),
      again_(new BackgroundRefresh(order, this)) {}

const QStringList& BookStoreCheck::store_files() {
    static const QStringList files = [] {
        QStringList names;
        for (const StoreRead& store : store_reads()) names << store.file_name;
        return names;
    }();
    return files;
}

BookStoreCheck::KnownFiles BookStoreCheck::read_stores(const BookStoreCheckParameters& parameters, KnownFiles known,
                                                       const std::function<bool()>& cancelled) {
    const BookPaths paths(parameters.book_root);
    for (const StoreRead& store : store_reads()) {
        if (cancelled()) break;
        const QString path = paths.data_file(store.file_name);
        // Taken before the read: a write during it leaves the file to be read again next time.
        const FileStamp stamp = FileStamp::of(path);
        const auto kept = known.constFind(store.file_name);
        if (kept != known.cend() && kept->stamp == stamp) continue;
        Known found{stamp, std::nullopt};
        try {
            store.read(parameters, path);
        } catch (const std::exception& error) {
            found.failure = error_message(error);
        }
        known.insert(store.file_name, std::move(found));
    }
    return known;
}

QList<StoreReadFailure> BookStoreCheck::failures_in(const KnownFiles& known) {
    QList<StoreReadFailure> failures;
    for (const QString& file_name : store_files()) {
        const auto kept = known.constFind(file_name);
        if (kept != known.cend() && kept->failure) failures.append({file_name, *kept->failure});
    }
    return failures;
}

void BookStoreCheck::check_opening(Found found) {
    if (!order_) return;
    // The stores are read outside the book's order, so that a page shown meanwhile does not wait for
    // all of them; what the check found is told after every result asked for before it came in.
    const auto tell_in_order = [this, found](const QList<StoreReadFailure>& failures) {
        if (order_) order_->then([found, failures] { found(failures); });
    };
    // The check that could not run says nothing more than the opening's pages did.
    connect(opening_, &BackgroundRefresh::failed, this, [tell_in_order] { tell_in_order({}); });
    // Started once the window shows (the opening's own turn of the event loop builds and paints
    // it); a place in the book's order is held until then, so that nothing counts as done before.
    const quint64 opening = order_->reserve();
    QTimer::singleShot(0, this, [this, opening, tell_in_order] {
        request(opening_, tell_in_order);
        if (order_) order_->drop(opening);
    });
}

void BookStoreCheck::check_again(Found found) { request(again_, std::move(found)); }

void BookStoreCheck::request(BackgroundRefresh* refresh, Found found) {
    refresh->request(
        [parameters = parameters_, known = known_](const JobContext& context) {
            return read_stores(parameters, known, [&context] { return context.cancelled(); });
        },
        [this, found = std::move(found)](KnownFiles known) {
            known_ = std::move(known);
            found(failures_in(known_));
        });
}
