/*
 * Reads the model names that an Ollama server lists, starting from a generate endpoint. tags_url
 * keeps what precedes the endpoint's path and appends /api/tags. fetch requests that URL and turns
 * transport errors into RuntimeError messages. read parses the body strictly: a non-object entry,
 * a missing models member or a bad format fails the whole read.
 */
#include "app/novel_ai/ollama_model_list.h"

#include "app/common/errors.h"
#include "app/common/http_client.h"
#include "app/common/json_text.h"
#include "app/common/text.h"

#include <optional>

namespace {

const QString MODEL_LIST_UNREACHABLE = QStringLiteral("無法讀取 Ollama 模型清單，請確認 Ollama 已啟動");
const QString MODEL_LIST_UNREADABLE = QStringLiteral("Ollama 模型清單無法讀取：");

[[noreturn]] void model_list_unreadable(const QString& reason) { throw RuntimeError(MODEL_LIST_UNREADABLE + reason); }

[[noreturn]] void model_list_too_large() {
    model_list_unreadable(QStringLiteral("回應超過 %1 位元組").arg(text::with_thousands(ollama_model_list::MAX_BYTES)));
}

}  // namespace

namespace ollama_model_list {

QString tags_url(const QString& endpoint) {
    const QString trimmed = text::trimmed(endpoint);
    const std::optional<http::UrlParts> parts = http::split_url(trimmed, true);
    if (!parts || !parts->has_authority) throw ValueError(QStringLiteral("請輸入有效的 API 網址。"));
    // The endpoint rule lets no user part through, so what precedes the path is scheme and host.
    return trimmed.left(parts->path_start) + QStringLiteral("/api/tags");
}

QStringList read(const QByteArray& body) {
    // The size is checked here as well, so a body passed to read directly obeys the same limit as
    // a fetched one.
    if (body.size() > MAX_BYTES) model_list_too_large();
    ordered_json root;
    try {
        root = parse_json(body);
    } catch (const ValueError& error) {
        model_list_unreadable(error.message());
    }
    if (!root.is_object()) model_list_unreadable(QStringLiteral("回應不是 JSON 物件"));
    const auto models = root.find("models");
    if (models == root.end()) model_list_unreadable(QStringLiteral("回應沒有 models 清單"));
    if (!models->is_array()) model_list_unreadable(QStringLiteral("models 不是清單"));
    QStringList names;
    for (std::size_t i = 0; i < models->size(); ++i) {
        const ordered_json& entry = (*models)[i];
        // Entries are numbered from 1 in the message.
        if (!entry.is_object()) model_list_unreadable(QStringLiteral("models 第 %1 項不是物件").arg(i + 1));
        QString name = text::trimmed(json_text_or_empty(entry, "name"));
        if (name.isEmpty()) name = text::trimmed(json_text_or_empty(entry, "model"));
        // An object entry with neither a name nor a model is skipped without error.
        if (!name.isEmpty()) names.append(name);
    }
    return names;
}

QStringList fetch(const QString& endpoint, double timeout) {
    http::Request request;
    request.method = "GET";
    request.url = tags_url(endpoint);
    request.headers = {{"Accept", "application/json"}};
    request.timeout = timeout;
    QByteArray body;
    try {
        body = http::fetch(request, MAX_BYTES).body;
    } catch (const http::Error& error) {
        switch (error.kind()) {
        case http::Error::Kind::Connection: throw RuntimeError(MODEL_LIST_UNREACHABLE);
        // model_list_too_large never returns, so this case cannot fall through into the next one.
        case http::Error::Kind::TooLarge: model_list_too_large();
        case http::Error::Kind::Read:
        case http::Error::Kind::Status: break;
        }
        model_list_unreadable(error.message());
    }
    return read(body);
}

}  // namespace ollama_model_list
