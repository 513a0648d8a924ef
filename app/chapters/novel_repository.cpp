#include "app/chapters/novel_repository.h"

#include "app/common/errors.h"
#include "app/common/json_store.h"

#include <QDir>
#include <QFileInfo>

NovelRepository::NovelRepository(const QString& path)
    : storage_path(QDir::cleanPath(QFileInfo(path).absoluteFilePath())) {}

NovelDocument NovelRepository::load() const {
    try {
        const std::optional<ordered_json> data = read_json_file(storage_path);
        if (!data) return NovelDocument();
        return NovelDocument::from_dict(*data);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("無法讀取小說資料：") + error_message(error));
    }
}

void NovelRepository::save(const NovelDocument& document) const {
    try {
        write_json_file(storage_path, document.to_dict());
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("無法儲存小說資料：") + error_message(error));
    }
}
