/*
 * Turns failures of the nlohmann JSON library into Chinese messages that give a line and a
 * character position. json_parse_failure_text has the whole input, so it decides the cause itself,
 * in this order: an empty or all-white-space text, then an invalid UTF-8 byte at or before the
 * failure point, then input that ran out, and only then the library's English wording mapped
 * through parse_cause. place_of counts lines by newline bytes and counts characters with the same
 * utf8_sequence_length that finds bad encoding, so a broken byte counts as one character.
 * json_exception_text has no input, so it relies on the line, column and type names written in the
 * library's message.
 */
#include "app/common/json_errors.h"

#include <QRegularExpression>

#include <algorithm>
#include <string_view>

namespace {

const QString PREFIX = QStringLiteral("JSON 格式錯誤：");
const QString BAD_ENCODING = QStringLiteral("文字編碼不正確（不是有效的 UTF-8）");
const QString CUT_SHORT = QStringLiteral("內容在此中斷，檔案可能不完整");

// The length of the well-formed UTF-8 sequence at `p` (Unicode's table 3-7), 0 when none starts there.
int utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = *p;
    // A byte below 0x80 is a one-byte sequence.
    if (c < 0x80) return 1;
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only begin overlong two-byte forms, and bytes
    // from 0xF5 up would encode values above U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        // 0xE0 narrows the second byte to exclude overlong three-byte forms, and 0xED narrows it
        // to exclude encoded surrogates.
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        // 0xF0 excludes overlong four-byte forms, and 0xF4 caps the value at U+10FFFF.
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is not well formed, so its lead byte is the one
    // reported.
    if (end - p < length) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (int i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return length;
}

// The offset of the first byte that begins no well-formed UTF-8 sequence, or -1.
qsizetype first_bad_utf8(const QByteArray& input) {
    const auto* begin = reinterpret_cast<const unsigned char*>(input.constData());
    const auto* end = begin + input.size();
    for (const unsigned char* p = begin; p < end;) {
        const int length = utf8_sequence_length(p, end);
        if (length == 0) return p - begin;
        p += length;
    }
    return -1;
}

// "第 L 行第 C 字，" of byte `offset` (at most the end of the text: just past its last character).
QString place_of(const QByteArray& input, qsizetype offset) {
    offset = std::clamp<qsizetype>(offset, 0, input.size());
    const std::string_view before(input.constData(), static_cast<size_t>(offset));
    // The column counts from the byte after the last newline; with no newline it counts from the
    // start.
    const size_t line_start = before.rfind('\n');
    const qsizetype line = std::count(before.begin(), before.end(), '\n') + 1;
    const auto* p = reinterpret_cast<const unsigned char*>(before.data()) + (line_start == std::string_view::npos ? 0 : line_start + 1);
    const auto* end = reinterpret_cast<const unsigned char*>(before.data()) + before.size();
    qsizetype column = 1;
    while (p < end) {
        const int length = utf8_sequence_length(p, end);
        p += length == 0 ? 1 : length;
        ++column;
    }
    return QStringLiteral("第 %1 行第 %2 字，").arg(line).arg(column);
}

bool all_white_space(const QByteArray& input) {
    // These are the four white-space bytes JSON allows between values.
    return std::all_of(input.begin(), input.end(), [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
}

// The cause of a parse failure from the library's own wording, which names its kind in fixed words.
QString parse_cause(const std::string& what) {
    const auto has = [&what](const char* words) { return what.find(words) != std::string::npos; };
    // The more specific phrases are tested first, so a message that holds several phrases gets the
    // narrowest cause.
    if (has("control character")) return QStringLiteral("文字中有未跳脫的控制字元（例如直接換行）");
    if (has("invalid string")) return QStringLiteral("文字的跳脫寫法不正確");
    if (has("invalid number")) return QStringLiteral("數字的寫法不正確");
    if (has("expected end of input")) return QStringLiteral("資料結尾之後還有多餘的內容");
    if (has("invalid literal")) return QStringLiteral("有無法辨識的內容（文字須以雙引號括住）");
    // Any other wording falls back to a punctuation cause.
    return QStringLiteral("缺少或多出標點符號（例如逗號、冒號、引號或括號）");
}

QString type_name(const std::string& name) {
    if (name == "string") return QStringLiteral("文字");
    if (name == "number") return QStringLiteral("數字");
    if (name == "boolean") return QStringLiteral("真假值");
    if (name == "null") return QStringLiteral("空值");
    if (name == "array") return QStringLiteral("清單");
    if (name == "object") return QStringLiteral("物件");
    // An unknown name gives empty text, which makes json_exception_text use the general type
    // message.
    return QString();
}

}  // namespace

QString json_parse_failure_text(const QByteArray& input, const nlohmann::json::parse_error& error) {
    // Checked first, so an empty file is reported as such and not as input cut short at its first
    // character.
    if (all_white_space(input)) return PREFIX + QStringLiteral("檔案沒有任何內容");
    // The library counts the character it failed at, the end of the input included.
    const qsizetype failed_at = error.byte == 0 ? 0 : static_cast<qsizetype>(error.byte) - 1;
    const qsizetype bad = first_bad_utf8(input);
    // An invalid byte at or before the point where parsing stopped is named instead of the syntax
    // cause. A bad byte after that point was never reached, so it is not reported.
    if (bad >= 0 && bad <= failed_at) return PREFIX + place_of(input, bad) + BAD_ENCODING;
    // For example, if the library reports byte size+1, failed_at equals the size and the text is
    // reported as cut short.
    if (failed_at >= input.size()) return PREFIX + place_of(input, input.size()) + CUT_SHORT;
    return PREFIX + place_of(input, failed_at) + parse_cause(error.what());
}

QString json_nesting_failure_text(const QByteArray& input, qsizetype offset, int max_depth) {
    return PREFIX + place_of(input, offset) + QStringLiteral("清單與物件的層次超過 %1 層").arg(max_depth);
}

QString json_byte_order_mark_text() {
    return PREFIX + QStringLiteral("第 1 行第 1 字，檔案開頭有不允許的位元組順序標記（BOM）");
}

QString json_exception_text(const nlohmann::json::exception& error) {
    const std::string what = error.what();
    if (dynamic_cast<const nlohmann::json::parse_error*>(&error)) {
        // Without the text only the library's own place is known: its line and column.
        static const QRegularExpression place(QStringLiteral("at line (\\d+), column (\\d+)"));
        const QRegularExpressionMatch match = place.match(QString::fromLatin1(what.c_str()));
        const QString at = match.hasMatch()
                               ? QStringLiteral("第 %1 行第 %2 字，").arg(match.captured(1), match.captured(2))
                               : QString();
        // These phrases are tested before parse_cause so that they take precedence over its
        // broader phrases.
        if (what.find("ill-formed UTF-8") != std::string::npos) return PREFIX + at + BAD_ENCODING;
        if (what.find("unexpected end of input") != std::string::npos) return PREFIX + at + CUT_SHORT;
        return PREFIX + at + parse_cause(what);
    }
    if (dynamic_cast<const nlohmann::json::type_error*>(&error)) {
        static const QRegularExpression kinds(QStringLiteral("type must be (\\w+), but is (\\w+)"));
        const QRegularExpressionMatch match = kinds.match(QString::fromLatin1(what.c_str()));
        if (match.hasMatch()) {
            // For example, "type must be string, but is null" gives 應為文字，實際為空值.
            const QString wanted = type_name(match.captured(1).toStdString());
            const QString found = type_name(match.captured(2).toStdString());
            // Both names must be known; otherwise the message falls back to the one without types.
            if (!wanted.isEmpty() && !found.isEmpty())
                return QStringLiteral("JSON 資料型別不正確：應為") + wanted + QStringLiteral("，實際為") + found;
        }
        return QStringLiteral("JSON 資料型別不正確");
    }
    // The library throws out_of_range for a key or index that at() cannot find.
    if (dynamic_cast<const nlohmann::json::out_of_range*>(&error)) return QStringLiteral("JSON 資料缺少必要的欄位或項目");
    return QStringLiteral("JSON 資料內容不正確");
}
