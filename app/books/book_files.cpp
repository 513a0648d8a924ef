/*
 * Creates folders and files and moves them without replacing anything already on disk, turning
 * each operating-system failure into a RuntimeError with its cause. make_folders climbs to the
 * nearest existing folder by recursion and creates each missing level on the way back down.
 * write_new_file creates its file exclusively and deletes it again if writing fails. copy_new_file
 * feeds a source's bytes and modification time into write_new_file, and move_durably renames and
 * then syncs the parent folders.
 */
#include "app/books/book_files.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/json_store.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace book_files {

bool exists_at(const QString& path) {
    const QFileInfo info(path);
    // exists() follows links, so a dangling link counts only through isSymLink().
    return info.exists() || info.isSymLink();
}

namespace {
// mkdir(2) of one folder; the errno on failure, 0 on success.
int create_one_folder(const QString& path) {
    // The 0777 mode is still narrowed by the process umask.
    return ::mkdir(QFile::encodeName(path).constData(), 0777) == 0 ? 0 : errno;
}
}  // namespace

void make_folders(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) return;
    if (exists_at(path)) throw RuntimeError(os_error_text(EEXIST));
    // Recursion stops at the first ancestor that is already a folder.
    make_folders(info.absolutePath());
    const int error = create_one_folder(path);
    // Another process may have made it between the test and mkdir: a folder is what we wanted.
    if (error != 0 && !(error == EEXIST && QFileInfo(path).isDir())) {
        throw RuntimeError(os_error_text(error));
    }
}

void make_folder(const QString& path) {
    if (const int error = create_one_folder(path); error != 0) throw RuntimeError(os_error_text(error));
}

void write_new_file(const QString& path, const QByteArray& bytes, const QDateTime& modified) {
    QFile file(path);
    // NewOnly refuses any existing entry, which is left untouched.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw RuntimeError(os_error_text(file.errorString()));
    }
    QString failure;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        failure = os_error_text(file.errorString());
    } else if (modified.isValid() && !file.setFileTime(modified, QFileDevice::FileModificationTime)) {
        failure = os_error_text(file.errorString());
    }
    file.close();
    // Closing can report a late write error, which is kept only when nothing failed earlier, so
    // the first cause wins.
    if (failure.isEmpty() && file.error() != QFileDevice::NoError) failure = os_error_text(file.errorString());
    if (!failure.isEmpty()) {
        file.remove();
        throw RuntimeError(failure);
    }
}

void move_durably(const QString& source, const QString& target) {
    // rename(2) would silently replace an existing target, hence this test first.
    if (exists_at(target)) throw RuntimeError(os_error_text(EEXIST) + QStringLiteral(": ") + target);
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        throw RuntimeError(os_error_text(errno));
    const QString source_parent = QFileInfo(source).absolutePath();
    const QString target_parent = QFileInfo(target).absolutePath();
    sync_folder(target_parent);
    // Within one folder a single sync covers both names.
    if (source_parent != target_parent) sync_folder(source_parent);
}

void copy_new_file(const QString& source, const QString& target) {
    const QDateTime modified = QFileInfo(source).lastModified();
    write_new_file(target, read_file_bytes(source), modified);
}

}  // namespace book_files
