// The web research service's readers over arbitrary bytes: the first byte picks the markup-to-text
// conversion, the encyclopedia reply reader or the news reply reader. A reply of the wrong shape is
// refused with the service's message (RuntimeError), a JSON parse failure with ValueError; crashes,
// hangs, other exceptions and results that break the readers' promises are not.
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/research/novel_research_service.h"

#include <cstdint>
#include <cstdlib>

namespace {

const QString API = QStringLiteral("https://zh.wikipedia.org/w/api.php");

void check_plain_text(const QString& input) {
    const QString out = NovelResearchService::_plain_text(input);
    // A tag becomes one space and a reference at most one code point: nothing grows.
    if (out.size() > input.size()) std::abort();
    if (out != text::trimmed(out)) std::abort();
    for (qsizetype i = 1; i < out.size(); ++i)
        if (text::is_space(out[i].unicode()) && text::is_space(out[i - 1].unicode())) std::abort();
}

void check_results(const QList<ResearchResult>& results, const QString& type) {
    for (const ResearchResult& result : results) {
        if (result.title.isEmpty() || result.title != text::trimmed(result.title)) std::abort();
        if (!result.url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) std::abort();
        if (result.result_type != type || result.source.isEmpty()) std::abort();
    }
}

void check_reply(const QByteArray& bytes, bool news) {
    ordered_json reply;
    try {
        reply = parse_json(bytes);
    } catch (const ValueError&) {
        return;
    }
    try {
        if (news) {
            check_results(NovelResearchService::read_news_reply(reply), ResearchResult::TREND);
        } else {
            const QList<ResearchResult> results = NovelResearchService::read_fact_reply(reply, API);
            check_results(results, ResearchResult::FACT);
            for (const ResearchResult& result : results) {
                if (!result.url.startsWith(QStringLiteral("https://zh.wikipedia.org/wiki/"))) std::abort();
                for (const QChar c : result.url)
                    if (c.unicode() > 0x7E || c.unicode() <= 0x20) std::abort();
                check_plain_text(result.snippet);
            }
        }
    } catch (const RuntimeError& error) {
        if (error.message() != NovelResearchService::NOT_JSON) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    switch (data[0] % 3) {
    case 0: check_plain_text(QString::fromUtf8(bytes)); break;
    case 1: check_reply(bytes, false); break;
    default: check_reply(bytes, true); break;
    }
    return 0;
}
