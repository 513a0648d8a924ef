#pragma once
// The GPT control loop: the author's request goes to an OpenAI model over the Responses protocol
// with function calling; the model works only through the tool registry's allowlist, and every
// run leaves one record in the book's call log before its previews are stamped with the data hash.
#include "app/common/json_text.h"

#include <QString>
#include <QStringList>

#include <QMetaType>

#include <functional>
#include <memory>
#include <optional>

class AIProviderManager;
class GPTControlToolRegistry;
struct OpenAIResponsesConfig;

struct GPTControlRunResult {
    QString answer;
    QStringList tool_log;
    int proposal_count = 0;
};
Q_DECLARE_METATYPE(GPTControlRunResult)

// One response read: the run's answer when the response calls no tool, else the calls' results to
// send with the next request.
struct GPTControlTurn {
    QString response_id;
    std::optional<QString> answer;
    ordered_json outputs;
};

class GPTControlEngine {
public:
    static constexpr int MAX_TURNS = 8;
    static constexpr int MAX_TOOL_CALLS = 30;
    static constexpr qint64 MAX_RESPONSE_BYTES = 4'000'000;
    static constexpr int MAX_OUTPUT_TOKENS = 5000;
    static constexpr double TIMEOUT_SECONDS = 180.0;
    static const QString INSTRUCTIONS;
    static inline const QByteArray USER_AGENT = "SolvaneNovel/0.2";

    // Where the endpoint, model and key come from; by default the manager's settings.
    using ConfigSource = std::function<OpenAIResponsesConfig()>;

    // The registry is shared with the run's thread, which may outlive the page that started it.
    GPTControlEngine(AIProviderManager& provider_manager, std::shared_ptr<GPTControlToolRegistry> tool_registry,
                     ConfigSource config_source = {});

    GPTControlToolRegistry& registry() const { return *registry_; }

    // Runs one request to its end. ValueError for a blank request; GenerationCancelledError
    // "GPT 控制工作已停止" when stopped; RuntimeError for every other failure.
    GPTControlRunResult run(const QString& request_text, const std::function<bool()>& cancel_check = {});

    // The request body of one turn, as sent.
    static QByteArray request_body(const QString& model, const ordered_json& input, const QString& previous_response_id);
    // The response's text answer: output_text, else the text parts of its message items.
    static QString response_text(const ordered_json& response);
    // A response body as a JSON object (a leading byte-order mark dropped): RuntimeError
    // "OpenAI GPT 回應無法讀取：" + cause for bytes that are not UTF-8 JSON or not an object,
    // "OpenAI GPT 控制通道失敗：" + the text of a truthy `error` member.
    static ordered_json read_response(QByteArray bytes);
    // Reads one response and runs its tool calls through the registry, counting them in
    // `tool_calls` (RuntimeError past MAX_TOOL_CALLS) and noting each in `tool_log`. A call that
    // fails gives a failed result for the model; members of the wrong type raise RuntimeError.
    static GPTControlTurn take_turn(GPTControlToolRegistry& registry, const ordered_json& response, int& tool_calls,
                                    QStringList& tool_log, const std::function<bool()>& cancel_check = {});

private:
    AIProviderManager& manager_;
    std::shared_ptr<GPTControlToolRegistry> registry_;
    ConfigSource config_source_;

    GPTControlRunResult loop(const QString& request_text, const std::function<bool()>& cancel_check);
    ordered_json post(const OpenAIResponsesConfig& config, const QByteArray& body,
                      const std::function<bool()>& cancel_check) const;
};
