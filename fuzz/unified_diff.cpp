// The unified difference of two fuzzed texts: the input is split at its first NUL byte into the
// old and the new text (a missing NUL makes the new text empty), each split into lines. The hunks
// must turn the old lines into the new ones, carry no line terminator, and be empty exactly when
// the two texts are equal. Crashes and hangs are faults too.
#include "app/common/text.h"
#include "app/common/unified_diff.h"
#include "tests/support/unified_patch.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype split = bytes.indexOf('\0');
    const QString old_text = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
    const QString new_text = split < 0 ? QString() : QString::fromUtf8(bytes.mid(split + 1));
    const QStringList old_lines = text::split_lines(old_text);
    const QStringList new_lines = text::split_lines(new_text);
    const QString old_name = QStringLiteral("目前正文");
    const QString new_name = QStringLiteral("AI 草稿");

    const QStringList hunks = diff::unified_diff(old_lines, new_lines, old_name, new_name);
    if (hunks.isEmpty() != (old_lines == new_lines)) std::abort();
    for (const QString& line : hunks)
        for (const QChar c : line)
            if (text::is_line_break(c.unicode())) std::abort();
    if (unified_patch::apply(old_lines, hunks, old_name, new_name) != new_lines) std::abort();
    return 0;
}
