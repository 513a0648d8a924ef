#pragma once
// The write step shared by the AI writers that work under a whole-book backup: a failure anywhere
// in the write puts the backup back, so the book is never left half-written.
#include <QString>

#include <functional>

class BookBackupService;

// Runs `write`. When it throws, restores the backup at `backup_path` and raises RuntimeError
// `restored_prefix` + cause; when the restore fails too, `failed_prefix` + cause + "｜" + the
// restore's cause + "｜寫入前備份：" + the backup's path, so the author knows what to restore by hand.
void write_or_restore(const BookBackupService& backups, const QString& backup_path, const std::function<void()>& write,
                      const QString& restored_prefix, const QString& failed_prefix);
