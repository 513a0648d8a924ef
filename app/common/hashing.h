#pragma once
#include <QByteArray>
#include <QString>

// Lower-case hex SHA-256 digest.
QString sha256_hex(const QByteArray& bytes);
QString sha256_hex(const QString& utf8_text);
// SHA-256 of a file's bytes (RuntimeError with the cause when it cannot be read).
QString sha256_file_hex(const QString& path);
