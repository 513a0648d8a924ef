#include "app/books/data_store_locks.h"

#include "app/common/text.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

QStringList data_store_files(const QString& data_dir) {
    const QString folder = QFileInfo(data_dir).absoluteFilePath();
    const QFileInfoList found =
        QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden | QDir::CaseSensitive);
    QStringList names;
    for (const QFileInfo& info : found) names.append(info.fileName());
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; });
    QStringList paths;
    for (const QString& name : names) paths.append(folder + QLatin1Char('/') + name);
    return paths;
}

namespace {

// The files there are, and every store the program writes into data/ even where it has no file yet:
// a store created meanwhile would vanish with a restore just as well.
QStringList every_store(const BookPaths& book, const QStringList& also) {
    QStringList paths = data_store_files(book.data_dir());
    for (const QString& name :
         {BookPaths::NOVEL_FILE, BookPaths::CHARACTERS_FILE, BookPaths::WORLD_FILE, BookPaths::CUSTOM_CATEGORIES_FILE,
          BookPaths::MAP_FILE, BookPaths::CHARACTER_RELATIONS_FILE, BookPaths::ENTITY_LINKS_FILE,
          BookPaths::GROWTH_HISTORY_FILE, BookPaths::STORY_EVENTS_FILE, BookPaths::STORY_DESIGN_FILE,
          BookPaths::RECOGNITION_TEMPLATES_FILE, BookPaths::AI_QUALITY_HISTORY_FILE, BookPaths::AI_TRAINING_FILE,
          BookPaths::RESEARCH_LIBRARY_FILE})
        paths.append(book.data_file(name));
    return paths + also;
}

}  // namespace

DataStoreLocks::DataStoreLocks(const BookPaths& book, const QStringList& also) : guard_(every_store(book, also)) {}
