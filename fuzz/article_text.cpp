// Outside articles of the fast analysis: decoding, splitting at headings and measuring each
// section. Refused encodings are expected; crashes, hangs, sections without a title and figures
// that contradict each other are not.
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/story_design/article_fast_analyzer.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString decoded;
    try {
        decoded = ArticleFastAnalyzer::decode_external_text(bytes);
    } catch (const ValueError&) {
        return 0;
    }
    if (decoded.contains(QLatin1Char('\r'))) std::abort();
    const std::vector<ArticleUnit> units = ArticleFastAnalyzer::split_sections(decoded);
    if (units.empty()) std::abort();
    const QStringList names{QStringLiteral("林月"), QStringLiteral("月"), QStringLiteral("第一")};
    for (const ArticleUnit& unit : units) {
        if (text::trimmed(unit.title()).isEmpty()) std::abort();
        const UnitAnalysis measured = ArticleFastAnalyzer::measure_unit(unit, names, true);
        if (measured.characters < 0 || measured.sentences > measured.characters ||
            measured.paragraphs > measured.characters || measured.repeated_sentences.size() > 20 ||
            measured.key_evidence.size() > 8)
            std::abort();
        if (measured.sentences == 0 && measured.average_sentence_length != 0.0) std::abort();
    }
    return 0;
}
