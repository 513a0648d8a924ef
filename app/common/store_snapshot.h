#pragma once
// One read of a store per version of its file, shared by every page and background job that
// shows it: a large store (the novel, the story events) is parsed once after each change instead
// of once by each reader, and the readers share the one parsed copy.
//
// The value is kept with the stat of its file taken before the read (or after the write that
// produced it). `get()` answers with the kept value while the file's stat is unchanged (one
// stat(2)); otherwise it reads the file again on the calling thread, which is why background jobs,
// not the GUI thread, are meant to call it. Callers on several threads wait for one read.
#include "app/common/file_version.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

template <typename Value>
class StoreSnapshot {
public:
    using Reader = std::function<Value(const QString& path)>;

    // `read` parses the file at the path (RuntimeError or ValueError when it cannot).
    StoreSnapshot(QString path, Reader read) : path_(std::move(path)), read_(std::move(read)) {}

    const QString& path() const { return path_; }

    // The store as its file holds it now. The reader's error passes through; nothing is kept then.
    std::shared_ptr<const Value> get() {
        QMutexLocker lock(&mutex_);
        const FileStamp stamp = FileStamp::of(path_);
        if (value_ && stamp == stamp_) return value_;
        value_.reset();
        auto value = std::make_shared<const Value>(read_(path_));
        value_ = value;
        stamp_ = stamp;
        return value;
    }

    // The kept value when the file is unchanged since it was read, else none (nothing is read).
    std::shared_ptr<const Value> current() const {
        QMutexLocker lock(&mutex_);
        return value_ && FileStamp::of(path_) == stamp_ ? value_ : nullptr;
    }

    // What a writer has just written to the file (or a reader read from it), with the file's stamp
    // after the write (before the read): the next get() takes it without reading.
    void publish(std::shared_ptr<const Value> value, const FileStamp& stamp) {
        QMutexLocker lock(&mutex_);
        value_ = std::move(value);
        stamp_ = stamp;
    }
    void publish(Value value, const FileStamp& stamp) {
        publish(std::make_shared<const Value>(std::move(value)), stamp);
    }

private:
    const QString path_;
    const Reader read_;
    mutable QMutex mutex_;
    std::shared_ptr<const Value> value_;
    FileStamp stamp_;
};
