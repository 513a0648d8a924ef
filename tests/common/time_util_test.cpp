/*
 * Tests the Qt-based time helpers: UTC ISO strings for the current time and for times in other
 * offsets, local file-name stamps, and local ISO strings with a numeric offset. Each helper is
 * checked on a fixed time, where the exact text is known, and on the current time, where only the
 * shape is checked by regular expression.
 */
#include "app/common/time_util.h"
#include "tests/common/qstring_printer.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// Builds a new QRegularExpression on each call; the patterns are anchored with ^ and $ so the
// whole text must match.
bool matches(const char* pattern, const QString& text) { return QRegularExpression(pattern).match(text).hasMatch(); }

TEST(TimeUtil, UtcIso) {
    const QString now = utc_now_iso();
    EXPECT_TRUE(matches(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00$)", now)) << now.toStdString();

    // Another offset is converted; milliseconds are dropped.
    const QDateTime taipei(QDate(2026, 3, 1), QTime(22, 5, 9, 750), QTimeZone(8 * 3600));
    // 22:05:09 at +08:00 is 14:05:09 UTC; the 750 ms are not shown.
    EXPECT_EQ(utc_iso(taipei), "2026-03-01T14:05:09+00:00");
    const QDateTime before_midnight(QDate(2025, 12, 31), QTime(23, 59, 59), QTimeZone(-5 * 3600));
    // Crossing midnight and the year: 23:59:59 at -05:00 plus five hours is 04:59:59 the next day,
    // in the next year.
    EXPECT_EQ(utc_iso(before_midnight), "2026-01-01T04:59:59+00:00");
}

TEST(TimeUtil, LocalFileStamp) {
    const QDateTime local(QDate(2026, 3, 1), QTime(4, 5, 9, 500), Qt::LocalTime);
    // The half second is dropped, and the stamp has no colons: an underscore separates date and
    // time, hyphens the time fields.
    EXPECT_EQ(local_file_stamp(local), "2026-03-01_04-05-09");
    const QString now = local_file_stamp();
    EXPECT_TRUE(matches(R"(^\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d$)", now)) << now.toStdString();
}

TEST(TimeUtil, LocalIsoWithOffset) {
    const QDateTime local(QDate(2026, 3, 1), QTime(4, 5, 9, 250), Qt::LocalTime);
    // The expected offset comes from the same local time, so the test holds in any machine zone,
    // daylight saving included.
    const int offset = local.offsetFromUtc();
    // Formats seconds as ±HH:MM with zero padding, e.g. -18000 gives "-05:00" and 19800 gives
    // "+05:30"; zero gives "+00:00".
    const QString expected_offset = QString("%1%2:%3")
                                        .arg(offset < 0 ? '-' : '+')
                                        .arg(qAbs(offset) / 3600, 2, 10, QChar('0'))
                                        .arg(qAbs(offset) % 3600 / 60, 2, 10, QChar('0'));
    EXPECT_EQ(local_iso_with_offset(local), "2026-03-01T04:05:09" + expected_offset);
    // With the flag the fraction has six digits, so 250 ms becomes ".250000".
    EXPECT_EQ(local_iso_with_offset(local, true), "2026-03-01T04:05:09.250000" + expected_offset);
    const QString now = local_iso_with_offset();
    EXPECT_TRUE(matches(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)", now)) << now.toStdString();
}

}  // namespace
