// The rules of the fast article analysis: decoding an outside file, splitting it at headings, and
// measuring one unit (paragraphs, sentences, dialogue, names, repeated and key sentences). These
// are deliberately the analysis's own: the novel import and the article database split text by
// rules of their own, and a change to one must not move the figures of another.
#include "app/story_design/article_fast_analyzer.h"

#include "app/common/errors.h"
#include "app/common/hashing.h"
#include "app/common/text.h"

#include <QHash>
#include <QStringView>
#include <QVarLengthArray>

#include <unicode/ucnv.h>

#include <algorithm>
#include <bitset>
#include <memory>
#include <optional>

namespace {

constexpr qsizetype ANALYSIS_MIN_SENTENCE = 4;
constexpr qsizetype ANALYSIS_REPEAT_MIN = 6;
constexpr qsizetype ANALYSIS_REPEAT_MAX = 160;
constexpr int ANALYSIS_MAX_REPEATED = 20;
constexpr qsizetype ANALYSIS_KEY_MIN = 6;
constexpr qsizetype ANALYSIS_KEY_MAX = 180;
constexpr int ANALYSIS_MAX_KEY_SENTENCES = 8;
constexpr qsizetype ANALYSIS_SUMMARY_CHARS = 1500;

const QStringList ANALYSIS_CUE_WORDS{
    QStringLiteral("發現"), QStringLiteral("決定"), QStringLiteral("死亡"), QStringLiteral("受傷"),
    QStringLiteral("獲得"), QStringLiteral("失去"), QStringLiteral("離開"), QStringLiteral("抵達"),
    QStringLiteral("原來"), QStringLiteral("秘密"), QStringLiteral("約定"), QStringLiteral("必須"),
    QStringLiteral("不能"), QStringLiteral("開始"), QStringLiteral("結束"), QStringLiteral("突然"),
};

// ---- code points over UTF-16 (no white space lies outside the Basic Multilingual Plane)

bool analysis_space(QChar c) { return text::is_space(c.unicode()); }

// Non-white-space code points: a surrogate pair counts once.
qsizetype analysis_solid_length(QStringView s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.isLowSurrogate() && i > 0 && s[i - 1].isHighSurrogate()) continue;
        if (!analysis_space(c)) ++n;
    }
    return n;
}

QStringView analysis_trim(QStringView s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && analysis_space(s[begin])) ++begin;
    while (end > begin && analysis_space(s[end - 1])) --end;
    return s.sliced(begin, end - begin);
}

QString analysis_without_space(QStringView s) {
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        if (!analysis_space(c)) out.append(c);
    }
    return out;
}

bool analysis_sentence_end(QChar c) {
    switch (c.unicode()) {
    case u'。': case u'！': case u'？': case u'!': case u'?': return true;
    default: return false;
    }
}

// Finds every place where one of a list of words begins, in one pass over a text: a book's cast
// runs to hundreds of names, and searching a chapter once per name is what made scans slow.
class AnalysisWordMatcher {
public:
    explicit AnalysisWordMatcher(const QStringList& words) : words_(words) {
        for (qsizetype k = 0; k < words_.size(); ++k) {
            if (words_[k].isEmpty()) continue;
            const char16_t first = words_[k].front().unicode();
            starts_.set(first);
            by_first_[first].append(k);
        }
    }

    qsizetype size() const { return words_.size(); }
    const QString& word(qsizetype k) const { return words_[k]; }

    // Calls found(k, position) for each word k that begins at position, in text order.
    template <typename Found>
    void find_all(QStringView s, Found&& found) const {
        for (qsizetype i = 0; i < s.size(); ++i) {
            const char16_t c = s[i].unicode();
            if (!starts_.test(c)) continue;
            for (const qsizetype k : by_first_.find(c).value()) {
                if (s.sliced(i).startsWith(words_[k])) found(k, i);
            }
        }
    }

    // How many different words the text contains, counting up to `cap`.
    int distinct_in(QStringView s, int cap) const {
        QVarLengthArray<qsizetype, 4> seen;
        find_all(s, [&](qsizetype k, qsizetype) {
            if (seen.size() < cap && !seen.contains(k)) seen.append(k);
        });
        return static_cast<int>(seen.size());
    }

private:
    QStringList words_;
    std::bitset<0x10000> starts_;
    QHash<char16_t, QList<qsizetype>> by_first_;
};

// For each word, its non-overlapping occurrences (as a search from the start that resumes after
// each match finds them), in the order of the list; words that do not occur are left out.
NameCounts analysis_occurrences(QStringView s, const AnalysisWordMatcher& words) {
    std::vector<qint64> counts(static_cast<size_t>(words.size()), 0);
    std::vector<qsizetype> free_from(static_cast<size_t>(words.size()), 0);
    words.find_all(s, [&](qsizetype k, qsizetype at) {
        const auto index = static_cast<size_t>(k);
        if (at < free_from[index]) return;
        ++counts[index];
        free_from[index] = at + words.word(k).size();
    });
    NameCounts out;
    for (qsizetype k = 0; k < words.size(); ++k) {
        if (counts[static_cast<size_t>(k)] > 0) out.append({words.word(k), counts[static_cast<size_t>(k)]});
    }
    return out;
}

struct AnalysisSentence {
    QStringView text;   // trimmed
    QString normalised; // white space removed
};

// Split right after each sentence end mark (quotation marks do not hold a sentence together) and
// at every line feed; pieces of fewer than four solid characters are no sentences.
std::vector<AnalysisSentence> analysis_sentences(QStringView s) {
    std::vector<AnalysisSentence> out;
    const auto take = [&](qsizetype begin, qsizetype end) {
        const QStringView piece = analysis_trim(s.sliced(begin, end - begin));
        if (analysis_solid_length(piece) >= ANALYSIS_MIN_SENTENCE) out.push_back({piece, analysis_without_space(piece)});
    };
    qsizetype start = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (analysis_sentence_end(c)) {
            take(start, i + 1);
            start = i + 1;
        } else if (c == u'\n') {
            take(start, i);
            start = i + 1;
        }
    }
    take(start, s.size());
    return out;
}

// Pieces between runs of two or more line breaks (a line break: "\n" or "\r\n") that hold a
// solid character.
qint64 analysis_paragraphs(QStringView s) {
    qint64 count = 0;
    bool solid = false;
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s[i];
        if (c == u'\n') {
            int breaks = 1;
            qsizetype j = i + 1;
            while (j < s.size()) {
                if (s[j] == u'\n') {
                    ++breaks;
                    ++j;
                } else if (s[j] == u'\r' && j + 1 < s.size() && s[j + 1] == u'\n') {
                    ++breaks;
                    j += 2;
                } else {
                    break;
                }
            }
            if (breaks >= 2) {
                if (solid) ++count;
                solid = false;
            }
            i = j;
            continue;
        }
        if (!analysis_space(c)) solid = true;
        ++i;
    }
    if (solid) ++count;
    return count;
}

// Each pair on its own: an opening mark and the nearest closing mark after it form a quotation.
qint64 analysis_dialogue(QStringView s) {
    static const QChar pairs[][2] = {{u'「', u'」'}, {u'『', u'』'}, {QChar(0x201C), QChar(0x201D)}};
    qint64 total = 0;
    for (const auto& pair : pairs) {
        qsizetype from = 0;
        while (true) {
            const qsizetype open = s.indexOf(pair[0], from);
            if (open < 0) break;
            const qsizetype close = s.indexOf(pair[1], open + 1);
            if (close < 0) break;
            total += analysis_solid_length(s.sliced(open + 1, close - open - 1));
            from = close + 1;
        }
    }
    return total;
}

QStringList analysis_repeated(const std::vector<AnalysisSentence>& sentences) {
    QHash<QString, qsizetype> index;
    QList<QPair<QString, qint64>> counts;
    for (const AnalysisSentence& sentence : sentences) {
        const qsizetype length = text::length(sentence.normalised);
        if (length < ANALYSIS_REPEAT_MIN || length > ANALYSIS_REPEAT_MAX) continue;
        const auto it = index.constFind(sentence.normalised);
        if (it == index.cend()) {
            index.insert(sentence.normalised, counts.size());
            counts.append({sentence.normalised, 1});
        } else {
            ++counts[*it].second;
        }
    }
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList out;
    for (const auto& [sentence, count] : counts) {
        if (count < 2 || out.size() >= ANALYSIS_MAX_REPEATED) break;
        out.append(sentence);
    }
    return out;
}

QStringList analysis_key_sentences(const std::vector<AnalysisSentence>& sentences, const QStringList& known_names) {
    static const AnalysisWordMatcher cues(ANALYSIS_CUE_WORDS);
    const AnalysisWordMatcher names(known_names);
    struct Scored {
        qsizetype position;
        int score;
    };
    std::vector<Scored> scored;
    const qsizetype last = static_cast<qsizetype>(sentences.size()) - 1;
    for (qsizetype i = 0; i <= last; ++i) {
        const AnalysisSentence& sentence = sentences[static_cast<size_t>(i)];
        const qsizetype length = text::length(sentence.normalised);
        if (length < ANALYSIS_KEY_MIN || length > ANALYSIS_KEY_MAX) continue;
        const int ends = (i == 0 || i == last) ? 3 : 0;
        scored.push_back({i, ends + names.distinct_in(sentence.text, 3) + cues.distinct_in(sentence.text, 2)});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    if (scored.size() > static_cast<size_t>(ANALYSIS_MAX_KEY_SENTENCES)) scored.resize(ANALYSIS_MAX_KEY_SENTENCES);
    std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.position < b.position; });
    QStringList out;
    for (const Scored& s : scored) out.append(sentences[static_cast<size_t>(s.position)].normalised);
    return out;
}

// ---- decoding

struct AnalysisConverterClose {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// Strict decoding with one of ICU's converters: any byte sequence the table does not map fails.
std::optional<QString> analysis_decode(const char* converter_name, const char* data, qsizetype size) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, AnalysisConverterClose> converter(ucnv_open(converter_name, &status));
    if (U_FAILURE(status)) return std::nullopt;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // These encodings never give more UTF-16 units than bytes.
    QString out(size + 1, Qt::Uninitialized);
    auto* target = reinterpret_cast<UChar*>(out.data());
    const char* source = data;
    ucnv_toUnicode(converter.get(), &target, target + out.size(), &source, data + size, nullptr, true, &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.truncate(target - reinterpret_cast<UChar*>(out.data()));
    return out;
}

std::optional<QString> analysis_decode_as(const QString& encoding, const QByteArray& bytes) {
    if (encoding == QLatin1String("utf-8-sig")) {
        const qsizetype skip = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        return analysis_decode("UTF-8", bytes.constData() + skip, bytes.size() - skip);
    }
    if (encoding == QLatin1String("utf-8")) return analysis_decode("UTF-8", bytes.constData(), bytes.size());
    // Microsoft's code page 950 (as Windows writes Traditional Chinese text).
    if (encoding == QLatin1String("cp950"))
        return analysis_decode("windows-950-2000", bytes.constData(), bytes.size());
    return analysis_decode("Big5", bytes.constData(), bytes.size());
}

// ---- headings

bool analysis_numeral(QChar c) {
    if (c >= u'0' && c <= u'9') return true;
    return QStringView(u"零一二三四五六七八九十百千").contains(c);
}

// The heading's title when the line (without its line feed) is a heading.
std::optional<QString> analysis_heading(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && analysis_space(line[i])) ++i;
    if (i < line.size() && line[i] == u'第') {
        qsizetype j = i + 1;
        while (j < line.size() && analysis_numeral(line[j])) ++j;
        if (j > i + 1 && j < line.size() && QStringView(u"章回節卷").contains(line[j]))
            return analysis_trim(line.sliced(i)).toString();
        return std::nullopt;
    }
    qsizetype marks = 0;
    while (i + marks < line.size() && line[i + marks] == u'#') ++marks;
    if (marks < 1 || marks > 3 || i + marks >= line.size() || !analysis_space(line[i + marks])) return std::nullopt;
    // A heading needs a title: marks followed by white space only are body text.
    const QStringView title = analysis_trim(line.sliced(i + marks));
    if (title.isEmpty()) return std::nullopt;
    return title.toString();
}

}  // namespace

QString ArticleFastAnalyzer::decode_external_text(const QByteArray& bytes) {
    for (const QString& encoding : SUPPORTED_ENCODINGS) {
        std::optional<QString> decoded = analysis_decode_as(encoding, bytes);
        if (!decoded) continue;
        if (decoded->contains(u'\r')) {
            decoded->replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            decoded->replace(u'\r', u'\n');
        }
        return *decoded;
    }
    throw ValueError(QStringLiteral("無法辨識外部文章編碼，請另存為 UTF-8 後再試。"));
}

std::vector<ArticleUnit> ArticleFastAnalyzer::split_sections(const QString& text) {
    struct Heading {
        qsizetype start;
        QString title;
    };
    std::vector<Heading> headings;
    const QStringView all(text);
    qsizetype line_start = 0;
    while (line_start <= all.size()) {
        qsizetype line_end = all.indexOf(u'\n', line_start);
        if (line_end < 0) line_end = all.size();
        if (std::optional<QString> title = analysis_heading(all.sliced(line_start, line_end - line_start)))
            headings.push_back({line_start, std::move(*title)});
        line_start = line_end + 1;
    }
    std::vector<ArticleUnit> units;
    if (headings.empty()) {
        units.emplace_back(QStringLiteral("section-1"), QStringLiteral("全文"), text);
        return units;
    }
    units.reserve(headings.size());
    for (size_t k = 0; k < headings.size(); ++k) {
        const qsizetype end = k + 1 < headings.size() ? headings[k + 1].start : all.size();
        units.emplace_back(QStringLiteral("section-") + QString::number(k + 1), headings[k].title,
                           analysis_trim(all.sliced(headings[k].start, end - headings[k].start)).toString());
    }
    return units;
}

QString ArticleFastAnalyzer::unit_digest(const ArticleUnit& unit) {
    return content_summary_digest(unit.text(), unit.summary());
}

UnitAnalysis ArticleFastAnalyzer::measure_unit(const ArticleUnit& unit, const QStringList& known_names,
                                               bool key_sentences, const QString& digest) {
    UnitAnalysis out;
    out.unit_id = unit.unit_id();
    out.title = unit.title();
    out.digest = digest.isEmpty() ? unit_digest(unit) : digest;
    const QStringView body = analysis_trim(unit.text());
    out.characters = analysis_solid_length(body);
    out.paragraphs = out.characters > 0 ? std::max<qint64>(1, analysis_paragraphs(body)) : 0;

    const std::vector<AnalysisSentence> sentences = analysis_sentences(body);
    out.sentences = static_cast<qint64>(sentences.size());
    if (!sentences.empty()) {
        qint64 total = 0;
        for (const AnalysisSentence& sentence : sentences) total += text::length(sentence.normalised);
        out.average_sentence_length = static_cast<double>(total) / static_cast<double>(sentences.size());
    }
    out.repeated_sentences = analysis_repeated(sentences);
    out.dialogue_characters = analysis_dialogue(body);
    QStringList counted;
    for (const QString& name : known_names) {
        if (text::length(name) >= 2) counted.append(name);
    }
    out.known_entities = analysis_occurrences(body, AnalysisWordMatcher(counted));
    out.source_summary = text::left(unit.summary(), ANALYSIS_SUMMARY_CHARS);
    if (key_sentences) out.key_evidence = analysis_key_sentences(sentences, known_names);
    return out;
}
