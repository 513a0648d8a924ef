// The AI conception over arbitrary model answers. The first byte picks the categories asked for;
// the rest is the answer, given to the first call and to the repair call alike. Each answer must
// end in one of the engine's errors or in a proposal that keeps its limits and that the conception
// form takes back unchanged: every row, written into its box as the dialog writes it, parses again
// into the same names and fields (only the last field may keep bars). Crashes, hangs and other
// exceptions are faults.
#include "app/books/conception/book_conception_ai_engine.h"
#include "app/books/conception/book_conception_service.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "fuzz/echo_provider.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

const QSet<QString>& known_errors() {
    static const QSet<QString> errors = {
        QStringLiteral("AI 構思結果超過安全大小限制。"),
        QStringLiteral("AI 構思回傳格式經自動修復後仍無法使用；原本的新書資料沒有變更，請重試。"),
        QStringLiteral("AI 沒有產生可用的構思內容。"),
        QStringLiteral("請先輸入故事想法或書名。"),
    };
    return errors;
}

QList<ConceptionRow> parse_back(const QString& key, const QString& text) {
    if (key == QLatin1String("characters")) {
        QList<ConceptionRow> rows;
        for (const Character& c : BookConceptionService::parse_characters(text))
            rows << ConceptionRow{{{QStringLiteral("name"), c.name}, {QStringLiteral("role"), c.role},
                                   {QStringLiteral("personality"), c.personality}, {QStringLiteral("goals"), c.goals},
                                   {QStringLiteral("background"), c.background},
                                   {QStringLiteral("relationships"), c.relationships}}};
        return rows;
    }
    if (key == QLatin1String("items")) return BookConceptionService::parse_items(text);
    if (key == QLatin1String("factions")) return BookConceptionService::parse_factions(text);
    if (key == QLatin1String("locations")) return BookConceptionService::parse_locations(text);
    return BookConceptionService::parse_outline(text);
}

void check_proposal(const BookConceptionAIProposal& proposal) {
    for (const QString& key : proposal.categories()) {
        const AIConceptionCategory* category = ai_conception_category(key);
        if (!category) std::abort();
        const BookConceptionAIProposal::Value value = proposal.value(key);
        if (!category->is_list) {
            if (value.object.size() != category->fields.size()) std::abort();
            for (const auto& [field, text] : value.object)
                if (text::length(text) > BookConceptionAIEngine::MAX_OBJECT_FIELD_CHARS || text::trimmed(text) != text) std::abort();
            continue;
        }
        if (value.rows.size() > BookConceptionAIEngine::MAX_LIST_ITEMS) std::abort();
        QStringList lines;
        for (const BookConceptionAIProposal::Record& row : value.rows) {
            for (const auto& [field, text] : row) {
                if (text::length(text) > BookConceptionAIEngine::MAX_ROW_FIELD_CHARS || text::trimmed(text) != text) std::abort();
                // Neither a line break nor what the form's text boxes read back as one.
                for (const QChar c : text)
                    if (text::is_line_break(c.unicode()) || c == QChar(0xFDD0) || c == QChar(0xFDD1)) std::abort();
            }
            lines << BookConceptionAIProposal::row_line(row);
        }
        // A ValueError here means the form would refuse what the preview showed: a fault.
        const QList<ConceptionRow> parsed = parse_back(key, lines.join(QLatin1Char('\n')));
        if (parsed.size() != value.rows.size()) std::abort();
        for (qsizetype r = 0; r < parsed.size(); ++r)
            for (qsizetype f = 0; f + 1 < category->fields.size(); ++f)
                if (parsed[r].fields[f].second != value.rows[r][f].second) std::abort();
    }
    (void)proposal.preview_text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    QStringList categories;
    for (int i = 0; i < AI_CONCEPTION_CATEGORIES.size(); ++i)
        if (data[0] & (1u << i)) categories << AI_CONCEPTION_CATEGORIES[i].key;
    if (data[0] & 0x80u) categories << QStringLiteral("unknown");
    const QString answer = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const BookConceptionAIEngine engine(std::make_shared<EchoProvider>(answer));
    try {
        check_proposal(engine.generate(QStringLiteral("少年在月城尋找姐姐"), categories));
    } catch (const ValueError& error) {
        if (categories.isEmpty() || (categories.size() == 1 && categories[0] == QLatin1String("unknown"))) return 0;
        if (!known_errors().contains(error.message())) std::abort();
    } catch (const RuntimeError& error) {
        if (!known_errors().contains(error.message())) std::abort();
    }
    return 0;
}
