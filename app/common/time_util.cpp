/*
 * Formats a QDateTime as ISO 8601 text to the second, in UTC with a written "+00:00" or in local
 * time with its own offset, and as a local stamp for file names.
 */
#include "app/common/time_util.h"

#include <QTimeZone>

QString utc_iso(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+00:00");
}

QString utc_now_iso() { return utc_iso(QDateTime::currentDateTimeUtc()); }

QString local_file_stamp(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

QString local_iso_with_offset(const QDateTime& time, bool with_fraction) {
    const QDateTime local = time.toLocalTime();
    QString out = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const int ms = local.time().msec();
    // The milliseconds are written as six digits of microseconds, so 250 ms gives ".250000"; a
    // whole second writes no fraction.
    if (with_fraction && ms != 0) out += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
    // The offset is in seconds: -19800 gives magnitude 19800, hours 19800 / 3600 = 5 and minutes
    // 1800 / 60 = 30, so "-05:30".
    const int offset = local.offsetFromUtc();
    const int magnitude = offset < 0 ? -offset : offset;
    out += QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(magnitude / 3600, 2, 10, QLatin1Char('0'))
               .arg((magnitude % 3600) / 60, 2, 10, QLatin1Char('0'));
    return out;
}
