#pragma once
// The copy of the article database that is made before an AI analysis is written into it.
#include <QDateTime>
#include <QString>

namespace style_library_backup {

inline const QString BACKUP_PREFIX = QStringLiteral("novel_articles_before_own_work_");

// Copies the database file at `storage_path`, byte for byte and with its modification time, into
// the folder "backups" beside it (made when missing), named BACKUP_PREFIX, the local time of `now`
// as "%Y-%m-%d_%H-%M-%S" and ".json". A copy never replaces another: when the name is taken
// (a second copy within the same second), "_2", "_3" … come before ".json". Gives the copy's
// path, or an empty text when there is no database file yet. RuntimeError
// "無法備份小說文章資料庫：" + cause when the copy cannot be made; nothing is left half-written.
QString backup_library(const QString& storage_path, const QDateTime& now = QDateTime::currentDateTime());

}  // namespace style_library_backup
