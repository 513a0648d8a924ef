#include "app/common/file_util.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

QString resolved_path(const QString& path) {
    QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Resolve the longest existing ancestor (following links), then add the missing tail.
    QString existing = absolute;
    QStringList tail;
    while (!existing.isEmpty()) {
        const QFileInfo info(existing);
        if (info.exists()) {
            QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty()) canonical = existing;
            for (auto it = tail.crbegin(); it != tail.crend(); ++it) canonical += QLatin1Char('/') + *it;
            return QDir::cleanPath(canonical);
        }
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0) break;
        tail << existing.mid(slash + 1);
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
        if (existing == QStringLiteral("/") && !QFileInfo(existing).exists()) break;
    }
    return absolute;
}

bool path_is_inside(const QString& path, const QString& folder) {
    const QString p = resolved_path(path);
    QString f = resolved_path(folder);
    if (!f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
    return p.startsWith(f) && p.size() > f.size();
}

QString os_error_text(int error_number) { return QString::fromLocal8Bit(std::strerror(error_number)); }
