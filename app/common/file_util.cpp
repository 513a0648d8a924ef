#include "app/common/file_util.h"

#include "app/common/errors.h"

#include <QDir>
#include <QFileInfo>

#include <QFile>
#include <QHash>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unistd.h>

namespace {

// Joins `rest` onto the already resolved `path`, one component at a time, following each symbolic
// link as it is met, so that ".." after a link leaves the link's target and not the link's folder
// (what the operating system itself does). Returns false when a link loop stops the resolution.
bool join_resolved(QString& path, const QString& rest, QHash<QString, QString>& seen) {
    if (rest.startsWith(QLatin1Char('/'))) path = QStringLiteral("/");
    const QStringList names = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names.at(i);
        if (name == QLatin1String(".")) continue;
        if (name == QLatin1String("..")) {
            const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
            path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
            continue;
        }
        const QString next = path.endsWith(QLatin1Char('/')) ? path + name : path + QLatin1Char('/') + name;
        struct stat st;
        if (::lstat(QFile::encodeName(next).constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            path = next;  // a plain entry, or a missing one: the rest is joined as written
            continue;
        }
        const auto known = seen.constFind(next);
        if (known != seen.cend()) {
            if (!known->isNull()) {
                path = *known;
                continue;
            }
            path = (QStringList{next} + names.mid(i + 1)).join(QLatin1Char('/'));  // a link loop
            return false;
        }
        seen.insert(next, QString());
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(QFile::encodeName(next).constData(), target.data(), static_cast<size_t>(target.size()));
        if (n < 0) {
            path = next;
            seen.insert(next, path);
            continue;
        }
        target.truncate(n);
        if (!join_resolved(path, QFile::decodeName(target), seen)) {
            path = (QStringList{path} + names.mid(i + 1)).join(QLatin1Char('/'));
            return false;
        }
        seen.insert(next, path);
    }
    return true;
}

}  // namespace

QString resolved_path(const QString& path) {
    QString resolved = QDir::rootPath();
    QHash<QString, QString> seen;
    const QString start = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    join_resolved(resolved, start, seen);
    return resolved;
}

bool path_is_inside(const QString& path, const QString& folder) {
    const QString p = resolved_path(path);
    QString f = resolved_path(folder);
    if (!f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
    return p.startsWith(f) && p.size() > f.size();
}

void require_inside_book(const QString& path, const QString& book_root) {
    if (!path_is_inside(path, book_root))
        throw RuntimeError(QStringLiteral("這個路徑指向新書資料夾之外（例如經由符號連結），系統不會在那裡寫入或刪除檔案：") + path);
}

namespace {

struct CommonCause {
    int error_number;
    const char* system_words;  // the C locale's words, which Qt also uses for its own error texts
    const char16_t* chinese;
};

constexpr CommonCause COMMON_CAUSES[] = {
    {ENOSPC, "No space left on device", u"磁碟空間不足"},
    {EACCES, "Permission denied", u"沒有存取權限"},
    {EPERM, "Operation not permitted", u"沒有存取權限"},
    {EROFS, "Read-only file system", u"檔案系統為唯讀"},
    {ENOENT, "No such file or directory", u"找不到檔案或資料夾"},
    {EMFILE, "Too many open files", u"開啟的檔案過多"},
    {ENFILE, "Too many open files in system", u"開啟的檔案過多"},
    {EISDIR, "Is a directory", u"路徑是資料夾，不是檔案"},
    {ENOTDIR, "Not a directory", u"路徑中有一層不是資料夾"},
};

}  // namespace

QString os_error_text(int error_number) {
    for (const CommonCause& cause : COMMON_CAUSES)
        if (cause.error_number == error_number) return QString::fromUtf16(cause.chinese);
    return QString::fromLocal8Bit(std::strerror(error_number));
}

QString os_error_text(const QString& system_words) {
    const QString words = system_words.trimmed();
    for (const CommonCause& cause : COMMON_CAUSES) {
        // The process may run under a locale whose system words differ from the C locale's.
        if (words == QLatin1String(cause.system_words) ||
            words == QString::fromLocal8Bit(std::strerror(cause.error_number)).trimmed())
            return QString::fromUtf16(cause.chinese);
    }
    return system_words;
}

QString file_error_text(const QFileDevice& file, const QString& path) {
    return os_error_text(file.errorString()) + QStringLiteral(": ") + path;
}

void sync_folder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
