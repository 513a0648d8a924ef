#include "app/novel_ai/ai_json.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/ai_json_readers.h"

#include <QSet>
#include <QStringView>

#include <cstring>
#include <optional>

namespace {

// Finds the outermost {...} spans of a text in one pass. Quotes (" or ') are skipped whole at
// every depth, also in prose outside any object, so braces inside quoted text never count.
class BalancedObjects {
public:
    explicit BalancedObjects(const QString& text) : text_(text) {}

    std::optional<QString> next() {
        const qsizetype n = text_.size();
        const auto* s = reinterpret_cast<const char16_t*>(text_.constData());
        for (; pos_ < n; ++pos_) {
            const char16_t c = s[pos_];
            if (quote_ != 0) {
                if (escape_) {
                    escape_ = false;
                } else if (c == '\\') {
                    escape_ = true;
                } else if (c == quote_) {
                    quote_ = 0;
                }
            } else if (c == '"' || c == '\'') {
                quote_ = c;
            } else if (c == '{') {
                if (depth_ == 0) start_ = pos_;
                ++depth_;
            } else if (c == '}' && depth_ > 0 && --depth_ == 0) {
                ++pos_;
                return text_.mid(start_, pos_ - start_);
            }
        }
        return std::nullopt;
    }

private:
    QString text_;
    qsizetype pos_ = 0;
    qsizetype depth_ = 0;
    qsizetype start_ = 0;
    char16_t quote_ = 0;
    bool escape_ = false;
};

// Leading byte-order marks, then white space at both ends, are removed.
QString prepared(const QString& answer) {
    qsizetype i = 0;
    while (i < answer.size() && answer.at(i) == QChar(0xFEFF)) ++i;
    return text::trimmed(answer.mid(i));
}

// The trimmed content of the first ``` fence, without a json, JSON, javascript or python tag;
// nothing when no closing ``` follows.
std::optional<QString> fence_content(const QString& text) {
    const QLatin1String marker("```");
    const qsizetype open = text.indexOf(marker);
    if (open < 0) return std::nullopt;
    qsizetype start = open + 3;
    for (const char* tag : {"json", "JSON", "javascript", "python"}) {
        if (QStringView(text).mid(start).startsWith(QLatin1String(tag))) {
            start += static_cast<qsizetype>(std::strlen(tag));
            break;
        }
    }
    const qsizetype close = text.indexOf(marker, start);
    if (close < 0) return std::nullopt;
    return text::trimmed(text.mid(start, close - start));
}

// Deletes every comma that only white space separates from a following } or ], that white space
// included; the change is textual, strings are not spared. `changed` tells whether any was found.
QString without_trailing_commas(const QString& text, bool& changed) {
    changed = false;
    QString result;
    const qsizetype n = text.size();
    qsizetype copied = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (text.at(i) != u',') continue;
        qsizetype j = i + 1;
        while (j < n && text::is_space(text.at(j).unicode())) ++j;
        if (j < n && (text.at(j) == u'}' || text.at(j) == u']')) {
            if (!changed) result.reserve(n);
            changed = true;
            result.append(QStringView(text).mid(copied, i - copied));
            copied = j;
        }
        i = j - 1;
    }
    if (!changed) return text;
    result.append(QStringView(text).mid(copied));
    return result;
}

// Tries candidates in turn, each one once, and keeps the last reading failure.
class CandidateSearch {
public:
    std::optional<ordered_json> attempt(const QString& raw) {
        const QString candidate = text::trimmed(raw);
        if (candidate.isEmpty() || seen_.contains(candidate)) return std::nullopt;
        seen_.insert(candidate);
        if (auto found = attempt_variant(candidate)) return found;
        bool changed = false;
        const QString without_commas = without_trailing_commas(candidate, changed);
        if (changed) return attempt_variant(without_commas);
        return std::nullopt;
    }

    QString detail() const { return last_failure_ ? last_failure_->message() : QStringLiteral("找不到 JSON 物件"); }

private:
    std::optional<ordered_json> attempt_variant(const QString& variant) {
        if (auto found = read_object(read_lenient_json, variant)) return found;
        return read_object(read_python_literal, variant);
    }

    // A reading that succeeds with a value other than an object is no failure: nothing is kept.
    using ReadFunction = bool (*)(const QString&, ordered_json&, AIJSONReadFailure&);
    std::optional<ordered_json> read_object(ReadFunction read, const QString& variant) {
        ordered_json value;
        AIJSONReadFailure failure;
        if (!read(variant, value, failure)) {
            last_failure_ = std::move(failure);
            return std::nullopt;
        }
        if (value.is_object()) return value;
        return std::nullopt;
    }

    QSet<QString> seen_;
    std::optional<AIJSONReadFailure> last_failure_;
};

}  // namespace

ordered_json parse_ai_json_object(const QString& answer) {
    const QString text = prepared(answer);
    if (text.isEmpty()) throw AIJSONParseError(QStringLiteral("AI 沒有回傳可解析的內容。"));
    const QString unfenced = fence_content(text).value_or(text);
    CandidateSearch search;
    if (auto found = search.attempt(unfenced)) return *found;
    if (auto found = search.attempt(text)) return *found;
    BalancedObjects objects(unfenced);
    while (const auto object = objects.next()) {
        if (auto found = search.attempt(*object)) return *found;
    }
    throw AIJSONParseError(QStringLiteral("AI 回傳格式無法解析：") + search.detail());
}
