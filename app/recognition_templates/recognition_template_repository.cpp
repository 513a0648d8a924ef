/*
 * Reads and writes the book's custom recognition templates as one JSON file. load_all reads the
 * bytes under a size limit and hands them to templates_from_bytes. That function accepts either an
 * object holding a "templates" list or a bare list, and builds each row through
 * RecognitionTemplate::from_dict. Every ValueError raised while parsing or converting is rethrown
 * as a RuntimeError that starts with the read prefix. save_all checks the count and id uniqueness
 * first, then builds a {"format_version", "templates"} object and writes it while holding a
 * PathLockGuard on the same path.
 */
#include "app/recognition_templates/recognition_template_repository.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/ids.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"
#include "app/common/text.h"

#include <QSet>

namespace {

// The three messages handed to the shared store helpers: too large, read-failure prefix and
// save-failure prefix; templates_from_bytes also uses the first two directly.
const StoreMessages MESSAGES = {
    QStringLiteral("識別範本資料超過安全大小限制。"),
    QStringLiteral("無法讀取識別範本："),
    QStringLiteral("無法儲存識別範本："),
};

}  // namespace

RecognitionTemplateRepository::RecognitionTemplateRepository(const QString& storage_path)
    : path_(resolved_path(storage_path)) {}

QList<RecognitionTemplate> RecognitionTemplateRepository::load_all() const {
    const std::optional<QByteArray> bytes =
        read_store_bytes(path_, JsonReadOptions{.max_bytes = MAX_FILE_BYTES}, MESSAGES);
    // An absent result from read_store_bytes gives an empty list instead of an error.
    return bytes ? templates_from_bytes(*bytes) : QList<RecognitionTemplate>{};
}

QList<RecognitionTemplate> RecognitionTemplateRepository::templates_from_bytes(const QByteArray& bytes) {
    // The size is checked again here because this static function can be given bytes that did not
    // come through load_all.
    if (bytes.size() > MAX_FILE_BYTES) throw RuntimeError(MESSAGES.too_large);
    ordered_json data;
    try {
        data = parse_json(bytes);
    } catch (const ValueError& error) {
        throw RuntimeError(MESSAGES.read_prefix + error.message());
    }

    // An object without a "templates" key points here and so reads as zero templates; a key that
    // is present but not an array fails the check below.
    static const ordered_json no_templates = ordered_json::array();
    const ordered_json* list = &data;
    if (data.is_object()) {
        const auto it = data.find("templates");
        list = it == data.end() ? &no_templates : &*it;
    }
    // A top-level string or number, a non-array "templates" value, or 2001 rows all end here.
    if (!list->is_array() || list->size() > static_cast<size_t>(MAX_TEMPLATES))
        throw RuntimeError(QStringLiteral("識別範本資料格式或數量不正確。"));

    QList<RecognitionTemplate> templates;
    templates.reserve(static_cast<qsizetype>(list->size()));
    try {
        qsizetype position = 0;
        for (const ordered_json& row : *list) {
            QString missing;
            // Only object rows with an absent or blank id get a derived id; the id field is
            // dropped first, so blank and missing ids give the same result for the same position
            // and content.
            if (row.is_object() && text::trimmed(json_text_or_empty(row, "template_id")).isEmpty()) {
                ordered_json without_id = row;  // a blank id counts as none
                without_id.erase("template_id");
                missing = missing_record_id(position, without_id, "template_id");
            }
            templates.append(RecognitionTemplate::from_dict(row, missing));
            ++position;
        }
    } catch (const ValueError& error) {
        throw RuntimeError(MESSAGES.read_prefix + error.message());
    }
    return templates;
}

void RecognitionTemplateRepository::save_all(const QList<RecognitionTemplate>& templates) const {
    if (templates.size() > MAX_TEMPLATES)
        throw RuntimeError(QStringLiteral("識別範本最多只能保存 %1 筆。").arg(MAX_TEMPLATES));
    QSet<QString> ids;
    ids.reserve(templates.size());
    for (const RecognitionTemplate& row : templates) {
        // The duplicate check runs before any JSON is built, so a rejected list leaves the file as
        // it was.
        if (ids.contains(row.template_id())) throw RuntimeError(QStringLiteral("識別範本含有重複識別碼。"));
        ids.insert(row.template_id());
    }

    ordered_json list = ordered_json::array();
    for (const RecognitionTemplate& row : templates) list.push_back(row.to_dict());
    ordered_json data = ordered_json::object();
    data["format_version"] = FORMAT_VERSION;
    data["templates"] = std::move(list);

    JsonWriteOptions options;
    options.max_bytes = MAX_FILE_BYTES;
    PathLockGuard lock(path_);
    write_store_json(path_, data, options, MESSAGES);
}
