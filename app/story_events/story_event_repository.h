#pragma once
// The book's story events, data/story_events.json: {"format_version": 3, "events": [...]} in the
// order of arrival, at most MAX_EVENTS events and MAX_FILE_BYTES bytes, ids unique. Files of any
// version are read; every write is version 3. Keeps nothing but its path: each operation reads
// and writes the whole file, and every operation that reads in order to write holds the file's
// path_lock from the read to the write, so that a worker and the GUI thread never undo each
// other's change.
#include "app/story_events/story_event.h"

#include <QByteArray>
#include <QList>
#include <QString>

class StoryEventRepository {
public:
    static constexpr qint64 MAX_FILE_BYTES = 20'000'000;
    static constexpr int MAX_EVENTS = 20000;
    static constexpr int FORMAT_VERSION = 3;

    explicit StoryEventRepository(const QString& storage_path);

    // Resolved to an absolute path; its path_lock serialises read-modify-write of the file.
    const QString& storage_path() const { return path_; }

    // Every event of every status in stored order; a missing file gives none. RuntimeError:
    // "正文事件庫超過安全大小限制。" (before reading), "無法讀取正文事件庫：" + cause,
    // "正文事件庫格式不正確。" (not an object with an "events" list), "正文事件筆數超過安全限制。",
    // "正文事件內容不正確：" + the event's message, "正文事件庫包含重複識別碼。". An event stored
    // without an id gets one derived from its place and content, the same at every read.
    QList<StoryEvent> load_all() const;
    // Writes the whole list. More than MAX_EVENTS events are refused ("正文事件筆數超過安全限制。"),
    // not cut, so that no event is dropped unseen; then a repeated id, an encoding over
    // MAX_FILE_BYTES; "無法儲存正文事件庫：" + cause. Nothing is written when a step fails.
    void save_all(const QList<StoryEvent>& events) const;

    // Appends, in order, each event whose signature no stored pending or approved event and no
    // event appended before it has; saves only when one was appended. Returns the number appended.
    int upsert_many(const QList<StoryEvent>& new_events) const;
    // Appends one event; "正文事件識別碼已存在。" when its id is stored.
    StoryEvent add(const StoryEvent& event) const;
    // Puts each event in the place of the stored event of its id; "找不到要更新的正文事件。" and
    // nothing written when an id is not stored. An empty list reads nothing and gives 0.
    int replace(const QList<StoryEvent>& updated_events) const;
    // Removes the event with that id; false, without writing, when there was none.
    bool remove(const QString& event_id) const;
    // The approved events in stored order, only those of the chapter when an id is given.
    QList<StoryEvent> load_approved(const QString& chapter_id = QString()) const;
    // The approved events of a list as load_approved keeps them (of one chapter when one is named).
    static QList<StoryEvent> approved_of(QList<StoryEvent> events, const QString& chapter_id = QString());

    // The events of a file's bytes, with the checks and messages of load_all after reading.
    static QList<StoryEvent> events_from_bytes(const QByteArray& bytes);

private:
    QString path_;
};
