#pragma once
// The book's AI call log, data/ai_quality_history.json: the newest records first, at most
// MAX_RECORDS of them. Unlike the other stores it ends without a newline and its temporary
// file is not hidden. The file's process-wide lock (re-entrant, shared by every repository on the
// file) makes each read and each whole append exclusive, so worker threads can append while the
// GUI thread reads.
#include "app/ai_quality/ai_quality_record.h"

#include <QList>
#include <QString>

class QRecursiveMutex;

class AIQualityRepository {
public:
    static constexpr int MAX_RECORDS = 300;
    static inline const char* const PRIVACY_NOTE = "不保存提示詞、完整 AI 回答或 API Key";

    explicit AIQualityRepository(const QString& path);

    const QString& path() const { return path_; }

    // The stored records in file order. A missing file, a top level that is not an object and an
    // object without a "records" list give none; entries that are not objects or have no
    // record_id are skipped. Raises RuntimeError "AI 品質紀錄無法讀取：" + cause.
    QList<AIQualityRecord> load_all() const;

    // Puts the record first, keeps the newest MAX_RECORDS and saves. Raises the read error above
    // or RuntimeError "AI 品質紀錄無法保存：" + cause; the old file then stays as it was.
    void append(const AIQualityRecord& record);

private:
    void save(const QList<AIQualityRecord>& records) const;

    QString path_;
    QRecursiveMutex* lock_;
};
