#pragma once
// After a failed read a page holds nothing it may save: writing its empty or partial list would
// replace the author's unreadable file. A page keeps one guard per store it writes, marks it on
// every read, and asks it before every action that writes.
#include <QString>

class QWidget;

class StoreReadGuard {
public:
    // `what` names the data for the author (e.g. "人物資料"), `file_name` the file to mend.
    StoreReadGuard(QString what, QString file_name);

    // Called after every read of the store: a failed read blocks writing until one succeeds.
    void set_read_failed(bool failed) { read_failed_ = failed; }
    // The same for a page that shows its failures: a failed read also shows `message` on a line of
    // the page and tells the author (see store_failures; `title` is the box's outside a book's
    // opening); a read that worked lifts both.
    void mark_failed(QWidget* page, const QString& title, const QString& message);
    void mark_read(QWidget* page);
    const QString& file_name() const { return file_name_; }
    bool read_failed() const { return read_failed_; }
    // Until a page's first read is in (a page that reads when first shown, or one whose read runs in
    // the background) it holds nothing it may save: writing waits for the read.
    void set_reading(bool reading) { reading_ = reading; }
    bool reading() const { return reading_; }

    // True when the page may write; otherwise shows "無法編輯" with what to mend and gives false.
    bool ensure_writable(QWidget* parent) const;
    // The text of that box.
    QString refusal_text() const;

private:
    QString what_;
    QString file_name_;
    bool read_failed_ = false;
    bool reading_ = false;
};
