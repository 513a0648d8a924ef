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

DataStoreLocks::DataStoreLocks(const BookPaths& book, const QStringList& also)
    : guard_(data_store_files(book.data_dir()) + also) {}
