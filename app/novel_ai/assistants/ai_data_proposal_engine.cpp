#include "app/novel_ai/assistants/ai_data_proposal_engine.h"

#include "app/books/book_manager.h"
#include "app/books/book_paths.h"
#include "app/common/hashing.h"
#include "app/common/text.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

QStringList AIDataProposalEngine::data_files(const QString& project_root) {
    const QString root = BookManager::validate_book_root(project_root);
    const QDir folder(BookPaths(root).data_dir());
    // Hidden files are left out: the stores' temporary files live there only while a write runs.
    QStringList names = folder.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::CaseSensitive, QDir::NoSort);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString& name) { return !name.endsWith(QLatin1String(".json")); }),
                names.end());
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; });
    QStringList paths;
    paths.reserve(names.size());
    for (const QString& name : names) paths.append(folder.filePath(name));
    return paths;
}

QString AIDataProposalEngine::data_hash(const QString& project_root) {
    Sha256Hasher hasher;
    for (const QString& path : data_files(project_root)) {
        hasher.add(QFileInfo(path).fileName().toUtf8());
        hasher.add_file(path);
    }
    return hasher.hex();
}
