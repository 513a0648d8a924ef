#pragma once
// The two syntaxes in which parse_ai_json_object reads model answers: JSON that allows raw
// control characters inside strings, and the looser literal syntax of Python ('x', True, None).
#include "app/common/json_text.h"

#include <QString>

// Where and why one reading failed. Only the last failure of a search is shown, so its text is
// built only on request.
struct AIJSONReadFailure {
    enum class Fault {
        ExpectedValue,
        ExpectedKey,
        ExpectedColon,
        ExpectedCommaOrBrace,
        ExpectedCommaOrBracket,
        ExpectedCommaOrParen,
        ExpectedNumber,
        UnterminatedString,
        BadEscape,
        BadNumber,
        BadKey,
        UnknownName,
        UnsupportedPrefix,
        ExtraData,
        TooDeep,
    };

    QString source;
    qsizetype position = 0;
    Fault fault = Fault::ExpectedValue;
    qsizetype word_length = 0;  // UnknownName, UnsupportedPrefix: the word at `position`

    // "<why>（第 <line> 行第 <column> 字）", the column counted in code points.
    QString message() const;
};

// Each reads the whole text as one value with only white space around it; on failure returns
// false and fills `failure`. Nesting deeper than 200 brackets fails.
// JSON: standard JSON, except that raw control characters may stand inside strings.
bool read_lenient_json(const QString& text, ordered_json& value, AIJSONReadFailure& failure);
// Python literals: strings in single, double or tripled quotes (prefixes u and r, adjacent
// strings joined), Python's numbers, lists, tuples (as lists), dicts whose keys are strings or
// numbers (numbers and constants as keys become their text), trailing commas, comments, and
// True, False and None.
bool read_python_literal(const QString& text, ordered_json& value, AIJSONReadFailure& failure);
