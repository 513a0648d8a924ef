#pragma once
// The one reader of data in model answers. Models asked for a JSON object often wrap it in a code
// fence, add prose around it, leave trailing commas or write Python literals ('x', True, None).
#include "app/common/json_text.h"

#include <QString>

// Returns the first JSON object found in `answer`: in the first code fence's content (or the whole
// text when there is none), then in the whole text, then in each outermost balanced {...} of that
// first text; each as written and without trailing commas, read as JSON (raw control characters
// allowed in strings) and then as a Python literal. Throws AIJSONParseError: "AI 沒有回傳可解析的內容。"
// for blank text, else "AI 回傳格式無法解析：" with the last reader's message.
ordered_json parse_ai_json_object(const QString& answer);
