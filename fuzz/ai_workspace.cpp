// The intent router and the fast query on fuzzed text over a small book. Crashes, hangs and
// exceptions other than the documented refusals are faults, and so is a result that breaks the
// router's rules: an unknown route, a target length outside 300 … 5000, or a chapter number that
// the request does not hold.
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/workspace/fast_novel_query_engine.h"
#include "app/novel_ai/workspace/unified_ai_intent_router.h"
#include "fuzz/context_book.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FastNovelQueryEngine engine(fuzz_context_book());
    static const UnifiedAIIntentRouter router;
    const QString request = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool blank = text::trimmed(request).isEmpty();
    try {
        const UnifiedAIIntent intent = router.route(request);
        if (blank) std::abort();
        if (intent.route() != UnifiedAIIntentRouter::AUTO_WRITE && intent.route() != UnifiedAIIntentRouter::FAST_QUERY &&
            intent.route() != UnifiedAIIntentRouter::CREATIVE)
            std::abort();
        if (intent.target_length() < 300 || intent.target_length() > 5000) std::abort();
        if (intent.chapter_number() && !request.contains(QStringLiteral("章"))) std::abort();
    } catch (const ValueError&) {
        if (!blank) std::abort();
    }
    try {
        const FastQueryResult result = engine.ask(request);
        if (blank || result.answer.isEmpty() || result.route.isEmpty()) std::abort();
    } catch (const ValueError&) {
        if (!blank) std::abort();
    }
    return 0;
}
