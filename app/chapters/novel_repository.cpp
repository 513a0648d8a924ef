/*
 * Loads and saves one novel.json at a fixed, cleaned absolute path. A load reads the bytes and
 * tries the one-pass reader first. It falls back to parse_json plus NovelDocument::from_dict, and
 * every failure along the way is rewrapped as a RuntimeError with the read prefix. A save streams
 * the document into a StoreJsonWriter and hands the text to write_json_text.
 */
#include "app/chapters/novel_repository.h"

#include "app/chapters/novel_json_reader.h"
#include "app/common/errors.h"
#include "app/common/json_store.h"
#include "app/common/store_json_writer.h"

#include <QDir>
#include <QFileInfo>

NovelRepository::NovelRepository(const QString& path)
    : storage_path(QDir::cleanPath(QFileInfo(path).absoluteFilePath())) {}

namespace {
// This single wrapper gives load, document_from_bytes and document_from the same message form: the
// read prefix followed by the cause's own message.
RuntimeError read_error(const std::exception& cause) {
    return RuntimeError(QStringLiteral("無法讀取小說資料：") + error_message(cause));
}
}  // namespace

NovelDocument NovelRepository::load(FileVersion* read) const {
    std::optional<QByteArray> bytes;
    try {
        bytes = read_store_bytes(storage_path, {}, read);
    } catch (const std::exception& error) {
        throw read_error(error);
    }
    // When read_store_bytes returns no bytes, the result is an empty default novel and nothing is
    // written.
    return bytes ? document_from_bytes(*bytes) : NovelDocument();
}

NovelDocument NovelRepository::document_from_bytes(const QByteArray& bytes) {
    // A nullopt from the fast reader is not an error. It only means the general parser must
    // decide, and that parser produces the exact message for a bad file.
    if (std::optional<NovelDocument> document = read_novel_json_fast(bytes)) return std::move(*document);
    ordered_json data;
    try {
        data = parse_json(bytes);
    } catch (const std::exception& error) {
        throw read_error(error);
    }
    return document_from(data);
}

NovelDocument NovelRepository::document_from(const ordered_json& data) {
    try {
        return NovelDocument::from_dict(data);
    } catch (const std::exception& error) {
        throw read_error(error);
    }
}

void NovelRepository::save(const NovelDocument& document, FileVersion* written) const {
    try {
        // Written straight from the chapters: the tree of a whole manuscript is never built.
        StoreJsonWriter out(store_size_hint(storage_path));
        document.write_json(out);
        write_json_text(storage_path, out.take(), {}, written);
    } catch (const std::exception& error) {
        // Any failure while writing is reported with the save prefix, whichever step raised it.
        throw RuntimeError(QStringLiteral("無法儲存小說資料：") + error_message(error));
    }
}
