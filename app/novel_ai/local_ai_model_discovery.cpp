/*
 * Finds the models installed on local Ollama servers by reading each server's /api/tags list.
 * candidates_of collects the servers to ask: the configured endpoint, the default endpoint and the
 * default under the localhost name. candidate_of accepts each one only when it is plain HTTP on a
 * loopback host. read_model_list fetches and parses one list, and model_of turns each entry into a
 * LocalAIModel. discover merges the lists, lets a later entry with the same endpoint and name
 * replace an earlier one, and sorts by case-folded name. A mutex guards the replaceable default
 * endpoint.
 */
#include "app/novel_ai/local_ai_model_discovery.h"

#include "app/common/errors.h"
#include "app/common/http_client.h"
#include "app/common/json_text.h"
#include "app/common/text.h"
#include "app/novel_ai/hardware_profile.h"
#include "app/novel_ai/provider_support.h"

#include <QHash>
#include <QMutex>
#include <QPair>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Only the first 500 entries of a list are read, which bounds the work done on a huge reply.
constexpr int MAX_ENTRIES = 500;
// A longer name makes its entry skipped rather than cut.
constexpr int MAX_NAME_LENGTH = 200;
const QString LOOPBACK_ALIAS = QStringLiteral("localhost");
const QString LOOPBACK_ADDRESS = QStringLiteral("127.0.0.1");

// A local server to ask: its generate endpoint and its network location (host and port).
struct Candidate {
    QString endpoint;
    QString location;
    // The /api/tags URL on the same scheme, host and port; the model list is read from it.
    QString tags_url;
};

QUrl on_path(const QUrl& base, const QString& path) {
    QUrl url;
    url.setScheme(base.scheme());
    url.setHost(base.host());
    url.setPort(base.port());
    url.setPath(path);
    return url;
}

// Only plain HTTP on this machine is searched: a model list must never be fetched from another
// host or over a connection that the endpoint rule would treat as remote.
std::optional<Candidate> candidate_of(const QString& raw) {
    const QString trimmed = text::trimmed(raw);
    if (trimmed.isEmpty()) return std::nullopt;
    const QUrl url(trimmed);
    if (!url.isValid() || url.scheme() != QLatin1String("http")) return std::nullopt;
    const QString host = url.host();
    // The host is compared as text, so only these three spellings pass. QUrl reports an IPv6 host
    // without brackets, so [::1] matches "::1".
    if (host != LOOPBACK_ALIAS && host != LOOPBACK_ADDRESS && host != QLatin1String("::1")) return std::nullopt;
    const QUrl endpoint = on_path(url, QStringLiteral("/api/generate"));
    // location is the host:port authority, which the error messages name.
    return Candidate{endpoint.toString(), endpoint.authority(), on_path(url, QStringLiteral("/api/tags")).toString()};
}

// Guards replaced_default_endpoint, which set_default_endpoint writes and default_endpoint reads
// from any thread. An empty value means the default was not replaced.
QMutex default_endpoint_mutex;
QString replaced_default_endpoint;

QList<Candidate> candidates_of(const QString& configured) {
    const QString default_endpoint = LocalAIModelDiscovery::default_endpoint();
    // The same default URL with its host set to localhost, so the default server is also asked
    // under that name.
    QUrl alias(default_endpoint);
    alias.setHost(LOOPBACK_ALIAS);
    QList<Candidate> result;
    QStringList seen;
    for (const QString& raw : {configured, default_endpoint, alias.toString()}) {
        const std::optional<Candidate> candidate = candidate_of(raw);
        if (!candidate) continue;
        const QString key = QString(candidate->endpoint).replace(LOOPBACK_ALIAS, LOOPBACK_ADDRESS);
        if (seen.contains(key)) continue;
        seen.append(key);
        result.append(*candidate);
    }
    return result;
}

// A whole number of at least 0; anything that is not a number gives 0.
qint64 whole_number(const ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return 0;
    constexpr qint64 MAX = std::numeric_limits<qint64>::max();
    // Unsigned values above the qint64 maximum are clamped to it, and negative signed values
    // become 0.
    if (it->is_number_unsigned()) return qint64(std::min<std::uint64_t>(it->get<std::uint64_t>(), MAX));
    if (it->is_number_integer()) return std::max<qint64>(0, it->get<std::int64_t>());
    if (it->is_number_float()) {
        // Floats are truncated toward zero. NaN and values at or below 0 fail the > 0 test: 3.9
        // gives 3, and -2.5 gives 0.
        const double value = std::trunc(it->get<double>());
        if (!(value > 0)) return 0;
        return value >= double(MAX) ? MAX : qint64(value);
    }
    return 0;
}

// A member that is present and not empty, as trimmed text; else an empty text.
QString present_text(const ordered_json& object, const char* key) {
    return text::trimmed(json_text_or_empty(object, key));
}

std::optional<LocalAIModel> model_of(const ordered_json& entry, const QString& endpoint) {
    if (!entry.is_object()) return std::nullopt;
    QString name = present_text(entry, "name");
    // Falls back to the model member when name is missing or blank.
    if (name.isEmpty()) name = present_text(entry, "model");
    // An entry with an unusable name is skipped on its own, and the rest of the list is still
    // read.
    if (name.isEmpty() || text::length(name) > MAX_NAME_LENGTH || name.contains(QLatin1Char('\r')) ||
        name.contains(QLatin1Char('\n')) || name.contains(QChar(u'\0'))) {
        return std::nullopt;
    }
    LocalAIModel model;
    model.name = name;
    model.endpoint = endpoint;
    model.size_bytes = whole_number(entry, "size");
    const auto details = entry.find("details");
    // The details object may be absent or not an object. Family, sizes and context length then
    // stay empty or 0.
    if (details != entry.end() && details->is_object()) {
        model.family = text::left(present_text(*details, "family"), 100);
        model.parameter_size = text::left(present_text(*details, "parameter_size"), 40);
        model.quantization = text::left(present_text(*details, "quantization_level"), 40);
        model.context_length = whole_number(*details, "context_length");
    }
    return model;
}

// Each error names the candidate's location, so the message discover shows says which server
// failed.
QByteArray fetch_model_list(const Candidate& candidate, double timeout) {
    http::Request request;
    request.method = "GET";
    request.url = candidate.tags_url;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", "SolvaneNovel/0.1"}};
    request.timeout = timeout;
    try {
        return http::fetch(request, LocalAIModelDiscovery::MAX_RESPONSE_BYTES).body;
    } catch (const http::Error& error) {
        switch (error.kind()) {
        case http::Error::Kind::Connection:
            throw RuntimeError(QStringLiteral("無法連線到 ") + candidate.location);
        case http::Error::Kind::TooLarge:
            throw RuntimeError(QStringLiteral("本機模型清單超過安全大小限制"));
        case http::Error::Kind::Read:
        case http::Error::Kind::Status:
            break;
        }
        // Read and Status failures fall through to one message built from the location and the
        // error's own text.
        throw RuntimeError(QStringLiteral("無法讀取 ") + candidate.location + QStringLiteral("：") + error.message());
    }
}

QList<LocalAIModel> read_model_list(const Candidate& candidate, double timeout) {
    const QByteArray body = fetch_model_list(candidate, timeout);
    const QString bad_format = QStringLiteral("本機模型清單格式不正確");
    ordered_json root;
    try {
        root = parse_json(body, true);
    } catch (const ValueError&) {
        throw RuntimeError(bad_format);
    }
    if (!root.is_object()) throw RuntimeError(bad_format);
    const auto entries = root.find("models");
    // A reply without a models member counts as an empty list, not as a format error.
    if (entries == root.end()) return {};
    if (!entries->is_array()) throw RuntimeError(bad_format);
    QList<LocalAIModel> models;
    const std::size_t count = std::min<std::size_t>(entries->size(), MAX_ENTRIES);
    for (std::size_t i = 0; i < count; ++i) {
        // Each model records the candidate's generate endpoint; discover uses it together with the
        // name to find repeats.
        if (std::optional<LocalAIModel> model = model_of((*entries)[i], candidate.endpoint)) models.append(*model);
    }
    return models;
}

}  // namespace

double LocalAIModel::parameter_billions() const {
    // Every match is scanned and the last one kept. For "qwen2.5-coder:14b", 2.5 is not followed
    // by b, so 14 wins. The lookahead refuses a b that begins a word, so "8bit" gives nothing.
    static const QRegularExpression pattern(QStringLiteral(R"((?<![0-9.])([0-9]+(?:\.[0-9]+)?)\s*[bB](?![A-Za-z]))"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // A known parameter_size takes precedence: the name "x:14b" with parameter_size "7.6B" gives
    // 7.6.
    const QString& source = parameter_size.isEmpty() ? name : parameter_size;
    double result = 0;
    for (auto it = pattern.globalMatch(source); it.hasNext();) result = it.next().captured(1).toDouble();
    return result;
}

QString LocalAIModel::size_label() const {
    if (size_bytes <= 0) return QStringLiteral("大小未知");
    // Shown in GIB units, rounded half-even to one decimal place.
    return text::round_half_even(double(size_bytes) / double(GIB), 1) + QStringLiteral(" GB");
}

QString LocalAIModel::display_label() const {
    QString label = name + QStringLiteral("｜") + size_label();
    if (!parameter_size.isEmpty()) label += QStringLiteral("｜") + parameter_size;
    if (!quantization.isEmpty()) label += QStringLiteral("｜") + quantization;
    return label;
}

QString LocalAIModelDiscovery::default_endpoint() {
    const QMutexLocker lock(&default_endpoint_mutex);
    return replaced_default_endpoint.isEmpty() ? DEFAULT_GENERATE_ENDPOINT : replaced_default_endpoint;
}

void LocalAIModelDiscovery::set_default_endpoint(const QString& endpoint) {
    const QMutexLocker lock(&default_endpoint_mutex);
    replaced_default_endpoint = endpoint;
}

QStringList LocalAIModelDiscovery::candidate_endpoints(const QString& configured_endpoint) {
    QStringList endpoints;
    for (const Candidate& candidate : candidates_of(configured_endpoint)) endpoints.append(candidate.endpoint);
    return endpoints;
}

QList<LocalAIModel> LocalAIModelDiscovery::discover(const QString& configured_endpoint, double timeout) {
    QList<LocalAIModel> found;
    // Maps each (endpoint, name) pair to its index in found, so a repeat replaces the earlier
    // record in place and keeps its first position.
    QHash<QPair<QString, QString>, qsizetype> position;
    QStringList errors;
    for (const Candidate& candidate : candidates_of(configured_endpoint)) {
        try {
            for (const LocalAIModel& model : read_model_list(candidate, timeout)) {
                const QPair<QString, QString> key{model.endpoint, model.name};
                const auto at = position.constFind(key);
                if (at != position.constEnd()) {
                    found[*at] = model;
                } else {
                    position.insert(key, found.size());
                    found.append(model);
                }
            }
        } catch (const RuntimeError& error) {
            // A failing server does not stop the search. Its message is only used when no server
            // returned any model, and then only the first message is shown.
            errors.append(error.message());
        }
    }
    if (found.isEmpty()) {
        throw RuntimeError(QStringLiteral("找不到可用的本機 AI 模型。請確認 Ollama 已啟動且至少安裝一個模型。\n") +
                           (errors.isEmpty() ? QStringLiteral("沒有可檢查的本機服務") : errors.first()));
    }
    QList<QPair<QString, LocalAIModel>> keyed;
    for (const LocalAIModel& model : found) keyed.append({text::case_fold(model.name), model});
    // The sort compares case-folded names by code point. stable_sort keeps names that are equal
    // after folding in discovery order, with the configured server first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return text::compare_code_points(a.first, b.first) < 0;
    });
    QList<LocalAIModel> sorted;
    for (const auto& entry : keyed) sorted.append(entry.second);
    return sorted;
}
