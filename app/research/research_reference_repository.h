#pragma once
// The author's shared library of approved web references, research_references.json:
// {"format_version": 1, "entries": [...]} in the library's order (oldest approval first), at most
// MAX_ENTRIES entries and MAX_FILE_BYTES bytes. A bare list of entries is read too.
//
// It keeps no entries between calls: every call reads or writes the whole file, and a write
// replaces it in one step, so a reader sees the old or the new file, never a part. The library
// page writes on the GUI thread, the research page's approval in a background job, while the
// book-context builders read in workers; every change reads and writes under the file's
// process-wide lock.
#include "app/research/research_reference.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

class ResearchReferenceRepository {
public:
    // What an approval wrote: the affected entry of each result, in the results' order, and the
    // whole library as written.
    struct Approval {
        QList<ResearchReference> affected;
        QList<ResearchReference> library;
    };

    static constexpr int FORMAT_VERSION = 1;
    static constexpr qint64 MAX_FILE_BYTES = 8'000'000;
    static constexpr int MAX_ENTRIES = 500;

    // The path is resolved once; nothing is read.
    explicit ResearchReferenceRepository(const QString& storage_path);

    const QString& storage_path() const { return path_; }

    // The entries in file order; a missing file gives none. RuntimeError: "研究參考庫超過安全大小限制。"
    // (not read), "無法讀取研究參考庫：" + cause, "研究參考庫必須是 JSON 清單。", "研究參考庫筆數超過安全限制。",
    // "研究參考庫內容不正確：" + the first invalid entry's message. An entry stored without an id, or
    // with the id of an entry before it, gets one derived from its place and content: the same at
    // every read of the same file, so the library reads, and can be written back, as it was.
    QList<ResearchReference> load_all() const;
    // Replaces the library with the entries in their order. Every check comes before anything is
    // written: "研究參考庫最多只能保存 500 筆。", "研究參考庫包含重複識別碼。", an encoding over the byte
    // limit "研究參考庫超過安全大小限制。"; then "無法儲存研究參考庫：" + cause with the old file kept.
    void save_all(const QList<ResearchReference>& entries) const;
    // Approves search results under `topic`: a result whose trimmed address is already in the
    // library refreshes that entry in its place (and switches it on again), any other is appended;
    // a later result of the same address in one batch refreshes the entry of the earlier. Returns
    // the affected entry of each result, in the results' order. The errors of load_all, of an
    // invalid result (ValueError) and of save_all pass; nothing is written then. Read and write
    // happen under the file's lock.
    QList<ResearchReference> upsert_results(const QList<ResearchResult>& results, const QString& topic) const;
    // The same, giving the whole library as written too. `cancel_check` (optional) is asked once
    // the library was read, right before the write: true throws GenerationCancelledError and
    // nothing is written.
    Approval approve_results(const QList<ResearchResult>& results, const QString& topic,
                             const std::function<bool()>& cancel_check = {}) const;
    // Switches the entry of `reference_id` on or off in the library as stored now and writes it
    // back; every other entry stays as stored (a page's older list is never written). The first
    // entry of that id when a hand-edited file repeats it. RecordRemovedError when none is there;
    // the errors of load_all and save_all pass; nothing is written then. Under the file's lock.
    void set_enabled(const QString& reference_id, bool enabled) const;
    // Deletes every entry of `reference_id` from the library as stored now, the same way.
    void remove(const QString& reference_id) const;

    // The entries of a file's bytes, with the checks and messages of load_all (the size limit aside).
    static QList<ResearchReference> entries_from_bytes(const QByteArray& bytes);

private:
    QString path_;
};
