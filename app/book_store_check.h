#pragma once
// The check of a book's stores that follows its opening and each full refresh.
//
// The pages read their stores only when first shown, so opening a book reads novel.json alone.
// This check reads every store of data/ on a worker, each the way the page that shows it reads it
// (the same repository with the same limits, so a failure gives the page's own message), and hands
// the unreadable ones to the GUI thread in the book's order of refresh results. The novel is taken
// from its shared read, which the opening has filled. A file unchanged since the check last read it
// is not read again: a later check costs one stat(2) per store unless something was written.
#include "app/common/file_version.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class BackgroundRefresh;
class RefreshOrder;
struct NovelDocument;
template <typename Value>
class StoreSnapshot;

// A store that could not be read: its file's name in data/ and the store's own message.
struct StoreReadFailure {
    QString file_name;
    QString message;
    friend bool operator==(const StoreReadFailure&, const StoreReadFailure&) = default;
};

// What the check reads: the book's folder, and the shared read of the novel.
struct BookStoreCheckParameters {
    QString book_root;
    std::shared_ptr<StoreSnapshot<NovelDocument>> novel;
};

class BookStoreCheck : public QObject {
public:
    using Found = std::function<void(const QList<StoreReadFailure>& failures)>;

    // What a check found of one file: its stamp taken before the read, and why it could not be read
    // (none: it was read).
    struct Known {
        FileStamp stamp;
        std::optional<QString> failure;
    };
    using KnownFiles = QHash<QString, Known>;

    // Results reach the GUI thread in `order`, the book's.
    BookStoreCheck(BookStoreCheckParameters parameters, RefreshOrder* order, QObject* parent);

    // The check of the book's opening, started once the window shows: `found` gets what could not
    // be read (perhaps nothing) after every result asked for before the check came in. A later
    // check does not drop it.
    void check_opening(Found found);
    // A check after the pages read the book's files again; a newer one drops the result of one that
    // is still under way.
    void check_again(Found found);

    // The stores the check reads, by file name in data/, in the order of a new book's files.
    static const QStringList& store_files();
    // Reads every store whose file changed since `known` says, on the calling thread, and gives what
    // is known of each file then. Stops early (what it gives then is incomplete) once `cancelled`.
    static KnownFiles read_stores(const BookStoreCheckParameters& parameters, KnownFiles known,
                                  const std::function<bool()>& cancelled);
    // The failures among them, in the order of `store_files()`.
    static QList<StoreReadFailure> failures_in(const KnownFiles& known);

private:
    void request(BackgroundRefresh* refresh, Found found);

    const BookStoreCheckParameters parameters_;
    const QPointer<RefreshOrder> order_;
    // What the last check applied found, for the next one to skip the files that did not change.
    KnownFiles known_;
    BackgroundRefresh* const opening_;
    BackgroundRefresh* const again_;
};
