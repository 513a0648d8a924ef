#pragma once
// Numbers that an author writes inside a request or a question ("第 3 章", "約 1,500 字"): decimal
// digits of any script, full-width ones included, read exactly whatever their length.
#include "app/novel_debug/diagnostic_text.h"

#include <QString>

#include <optional>

namespace written_numbers {

// The first "第", optional white space, one or more decimal digits, optional white space and "章"
// in the text: the number those digits write.
std::optional<WholeNumber> chapter_number(QStringView text);

// The first run of code points that are each a decimal digit, "," or "，", holding at least one
// digit and followed by optional white space and "字": its digits as a number.
std::optional<WholeNumber> length_before_zi(QStringView text);

}  // namespace written_numbers
