#include "app/common/hashing.h"

#include "app/common/errors.h"

#include <QCryptographicHash>
#include <QFile>

QString sha256_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString sha256_hex(const QString& utf8_text) { return sha256_hex(utf8_text.toUtf8()); }

QString sha256_file_hex(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw RuntimeError(file.errorString() + QStringLiteral(": ") + path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) throw RuntimeError(file.errorString() + QStringLiteral(": ") + path);
    return QString::fromLatin1(hash.result().toHex());
}
