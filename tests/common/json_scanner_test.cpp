#include "app/common/json_scanner.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The integer read at the start of `text`, or nullopt when the scanner leaves it to the general parser.
std::optional<qint64> scanned_integer(const QByteArray& text) {
    try {
        JsonScanner scanner(text);
        return scanner.integer();
    } catch (const JsonScanGiveUp&) {
        return std::nullopt;
    }
}

}  // namespace

// Plain integers of up to 18 digits are read; longer ones, which would overflow on the way under
// a digit-by-digit reading, are given up before any digit past the 18th is taken in.
TEST(JsonScanner, IntegersUpToEighteenDigitsAndNoneLonger) {
    const struct {
        QByteArray text;
        std::optional<qint64> value;
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"7,", 7},
        {"999999999999999999", 999'999'999'999'999'999},
        {"-999999999999999999]", -999'999'999'999'999'999},
        {"1000000000000000000", std::nullopt},  // 19 digits
        {"9999999999999999999", std::nullopt},
        {"99999999999999999999999999999999", std::nullopt},
        {"-99999999999999999999999999999999", std::nullopt},
        {"01", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"2E1", std::nullopt},
        {"-", std::nullopt},
        {"-a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(scanned_integer(c.text), c.value) << c.text.toStdString();
}
