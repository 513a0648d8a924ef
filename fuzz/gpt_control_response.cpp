// The GPT control loop's reader over arbitrary Responses bodies, with tool dispatch on a small
// book: the body is read as the loop reads it, then its tool calls run through the allowlist.
// Each body must end in one of the reader's errors, in an answer, or in one result per call, each
// a JSON object text with a boolean `ok`; the book's data files never change (the tools only read
// and queue previews). Crashes, hangs and other exceptions are faults.
#include "app/common/errors.h"
#include "app/novel_ai/assistants/ai_data_proposal_engine.h"
#include "app/novel_ai/assistants/gpt_control_engine.h"
#include "app/novel_ai/assistants/gpt_control_tool_registry.h"
#include "fuzz/context_book.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool known_failure(const QString& message) {
    return message.startsWith(QStringLiteral("OpenAI GPT 回應無法讀取：")) ||
           message.startsWith(QStringLiteral("OpenAI GPT 控制通道失敗：")) ||
           message == QStringLiteral("GPT 工具呼叫次數超過安全限制。");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString root = fuzz_context_book();
    static const QString hash = AIDataProposalEngine::data_hash(root);
    static GPTControlToolRegistry registry(root);
    registry.clear_pending();

    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    int tool_calls = 0;
    QStringList tool_log;
    GPTControlTurn turn;
    try {
        turn = GPTControlEngine::take_turn(registry, GPTControlEngine::read_response(body), tool_calls, tool_log);
    } catch (const RuntimeError& error) {
        if (!known_failure(error.message())) std::abort();
        return 0;
    }
    if (turn.answer) {
        if (turn.answer->isEmpty() || tool_calls != 0) std::abort();
    } else {
        if (!turn.outputs.is_array() || turn.outputs.empty()) std::abort();
        if (qsizetype(turn.outputs.size()) != tool_log.size() || int(turn.outputs.size()) != tool_calls) std::abort();
        for (const ordered_json& item : turn.outputs) {
            if (!item.is_object() || item.value("type", std::string()) != "function_call_output") std::abort();
            const ordered_json result = parse_json(QByteArray::fromStdString(item.at("output").get<std::string>()));
            if (!result.is_object() || !result.at("ok").is_boolean()) std::abort();
        }
    }
    if (AIDataProposalEngine::data_hash(root) != hash) std::abort();
    return 0;
}
