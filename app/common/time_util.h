#pragma once
#include <QDateTime>
#include <QString>

// UTC now as ISO 8601 to the second, offset written "+00:00" (2026-03-01T14:05:09+00:00).
QString utc_now_iso();
QString utc_iso(const QDateTime& time);
// Local time for file names: "%Y-%m-%d_%H-%M-%S".
QString local_file_stamp(const QDateTime& time = QDateTime::currentDateTime());
// Local time with its UTC offset in ISO 8601, to the second, or with microseconds when asked.
QString local_iso_with_offset(const QDateTime& time = QDateTime::currentDateTime(), bool with_fraction = false);
