#pragma once
// The write step shared by the AI writers that work under a whole-book backup: a failure anywhere
// in the write puts the backup back, and a journal naming the backup stands from the first write
// to the last, so that a process killed in between is put back by the next opening. The book is
// never left half-written.
#include <QString>

#include <functional>

class BookBackupService;

// Writes the operation journal (`operation`, the name the author is told, and the backup), runs
// `write`, then removes the journal. When `write` throws, restores the backup at `backup_path` and
// raises RuntimeError `restored_prefix` + cause; when the restore fails too, `failed_prefix` + cause
// + "｜" + the restore's cause + "｜寫入前備份：" + the backup's path, so the author knows what to
// restore by hand. A journal that cannot be written ends the call before `write` runs.
void write_or_restore(const BookBackupService& backups, const QString& backup_path, const QString& operation,
                      const std::function<void()>& write, const QString& restored_prefix,
                      const QString& failed_prefix);
