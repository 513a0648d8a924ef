#include "app/entity_links/entity_link_repository.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/json_store.h"
#include "app/common/path_lock.h"

#include <QMutexLocker>
#include <QSet>

#include <set>

namespace {

const QString TOO_LARGE = QStringLiteral("聯動資料超過安全大小限制。");
const QString BAD_CONTENT = QStringLiteral("聯動資料內容不正確：");

// The rules a list must keep to be stored, checked link by link in list order.
void check_list(const QList<EntityLink>& links) {
    QSet<QString> ids;
    std::set<EntityLinkSignature> signatures;
    for (const EntityLink& link : links) {
        if (ids.contains(link.link_id)) throw RuntimeError(QStringLiteral("聯動資料包含重複識別碼。"));
        ids.insert(link.link_id);
        if (!signatures.insert(link.signature()).second)
            throw RuntimeError(QStringLiteral("相同資料之間已有同名聯動。"));
    }
}

}  // namespace

EntityLinkRepository::EntityLinkRepository(const QString& storage_path)
    : path_(resolved_path(storage_path)), lock_(&path_lock(path_)) {}

QList<EntityLink> EntityLinkRepository::load_all() const {
    // Writes replace the file in one rename, so a read needs no lock to see a whole file.
    std::optional<ordered_json> data;
    try {
        data = read_json_file(path_, JsonReadOptions{.max_bytes = MAX_FILE_BYTES});
    } catch (const StoreTooLargeError&) {
        throw RuntimeError(TOO_LARGE);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("無法讀取聯動資料：") + error_message(error));
    }
    QList<EntityLink> links;
    if (!data) return links;
    const ordered_json* list = &*data;
    if (data->is_object()) {
        const auto member = data->find("links");
        if (member == data->end()) return links;
        list = &*member;
    }
    if (!list->is_array()) throw RuntimeError(QStringLiteral("聯動資料必須是 JSON 清單。"));
    if (list->size() > static_cast<size_t>(MAX_LINKS)) throw RuntimeError(QStringLiteral("聯動資料筆數超過安全限制。"));
    links.reserve(static_cast<qsizetype>(list->size()));
    for (const ordered_json& item : *list) {
        try {
            links.append(EntityLink::from_dict(item));
        } catch (const ValueError& error) {
            throw RuntimeError(BAD_CONTENT + error.message());
        }
    }
    check_list(links);
    return links;
}

void EntityLinkRepository::save_all(const QList<EntityLink>& links) const {
    if (links.size() > MAX_LINKS) throw RuntimeError(QStringLiteral("最多只能保存 %1 筆聯動。").arg(MAX_LINKS));
    for (const EntityLink& link : links) {
        try {
            link.validate();
        } catch (const ValueError& error) {
            throw RuntimeError(BAD_CONTENT + error.message());
        }
    }
    check_list(links);

    ordered_json list = ordered_json::array();
    for (const EntityLink& link : links) list.push_back(link.to_dict());
    ordered_json data = ordered_json::object();
    data["format_version"] = FORMAT_VERSION;
    data["links"] = std::move(list);

    JsonWriteOptions options;
    options.max_bytes = MAX_FILE_BYTES;
    QMutexLocker locker(lock_);
    try {
        write_json_file(path_, data, options);
    } catch (const StoreTooLargeError&) {
        throw RuntimeError(TOO_LARGE);
    } catch (const std::exception& error) {
        throw RuntimeError(QStringLiteral("無法儲存聯動資料：") + error_message(error));
    }
}

void EntityLinkRepository::update(const std::function<bool(QList<EntityLink>&)>& change) const {
    QMutexLocker locker(lock_);
    QList<EntityLink> links = load_all();
    if (change(links)) save_all(links);
}
