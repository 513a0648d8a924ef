// The record-proposal reader over arbitrary model answers. The first byte picks the categories
// asked for; the rest is the answer. Each answer must end in one of the reader's errors or in items
// that keep the reader's promises: requested categories only, at most 40, non-empty trimmed names
// unique per category (case-folded), allowed keys only, values within 20000 characters. Crashes,
// hangs and other exceptions are faults.
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/assistants/ai_data_proposal.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    QStringList categories;
    for (int i = 0; i < proposal_categories().size(); ++i)
        if (data[0] & (1u << i)) categories << proposal_categories()[i].key;
    const QString answer = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    QList<AIProposalItem> items;
    try {
        items = read_proposal_answer(answer, categories);
    } catch (const AIJSONParseError&) {
        return 0;
    } catch (const RuntimeError& error) {
        static const QSet<QString> known = {QStringLiteral("AI 提案 items 必須是清單。"),
                                            QStringLiteral("AI 提案數量超過安全限制。"),
                                            QStringLiteral("AI 沒有產生可用的結構化提案。")};
        if (!known.contains(error.message())) std::abort();
        return 0;
    }
    if (items.isEmpty() || items.size() > MAX_PROPOSAL_ITEMS) std::abort();
    QSet<QString> seen;
    for (const AIProposalItem& item : items) {
        const ProposalCategory* category = find_proposal_category(item.category());
        if (!category || !categories.contains(item.category())) std::abort();
        if (item.name().isEmpty() || text::trimmed(item.name()) != item.name()) std::abort();
        if (!item.item_id().startsWith(item.category() + QLatin1Char(':'))) std::abort();
        const QString identity = item.category() + QLatin1Char('\n') + text::case_fold(item.name());
        if (seen.contains(identity)) std::abort();
        seen.insert(identity);
        for (const auto& [key, value] : item.data())
            if (!category->allowed_keys.contains(key) || text::length(value) > MAX_PROPOSAL_VALUE_LENGTH) std::abort();
        if (text::length(item.summary()) > 300) std::abort();
    }
    return 0;
}
