#pragma once
// The page "資料安全／版本復原": lists the book's whole-book backups, makes a manual backup under
// a name the author types, shows a backup's summary and restores a chosen backup after a
// confirmation. Below, it lists the snapshots of novel.json and puts a chosen one back. Backup and
// restore run on the GUI thread while the page waits.
#include "app/chapters/novel_version_manager.h"
#include "app/data_safety/backup_record.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BookBackupService;
class ValidatedBookRoot;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

class DataSafetyPanel : public QWidget {
    Q_OBJECT

public:
    // Builds the page's own backup service on the book (its ValueError for an invalid book
    // propagates), then lists the backups. `prepare_callback` (the chapter editor's flush) runs
    // before a backup and before a restore; false stops the action without a message.
    explicit DataSafetyPanel(const QString& book_root, std::function<bool()> prepare_callback = {},
                             QWidget* parent = nullptr);
    // The same on an opened book, whose files are not read again to validate them.
    explicit DataSafetyPanel(const ValidatedBookRoot& book_root, std::function<bool()> prepare_callback = {},
                             QWidget* parent = nullptr);
    ~DataSafetyPanel() override;

    // Re-reads the backups, selects the newest and shows its summary; re-reads the snapshots.
    void refresh();
    // Asks for a name and makes a backup of the current data.
    void create_backup();
    // The record of the table's current row, or none.
    std::optional<BackupRecord> selected_record() const;
    // Shows the selected record's summary in the details box.
    void show_selected();
    // Restores the selected valid backup after the author confirms; sends data_restored.
    void restore_selected();

    // The snapshot of the snapshot table's selected row, or none.
    std::optional<NovelSnapshotEntry> selected_snapshot() const;
    // Puts the selected snapshot back as novel.json after the author confirms, keeping the current
    // novel.json first as a snapshot; sends data_restored.
    void restore_selected_snapshot();

    const QList<BackupRecord>& records() const { return records_; }
    const QList<NovelSnapshotEntry>& snapshots() const { return snapshots_; }
    BookBackupService& service() const { return *service_; }

    QTableWidget* table() const { return table_; }
    QPlainTextEdit* details_box() const { return details_box_; }
    QLabel* status_label() const { return status_label_; }
    QPushButton* create_button() const { return create_button_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* show_button() const { return show_button_; }
    QPushButton* restore_button() const { return restore_button_; }
    QTableWidget* snapshot_table() const { return snapshot_table_; }
    QPushButton* snapshot_restore_button() const { return snapshot_restore_button_; }

signals:
    // Once after each successful restore of a whole backup, when the list is refreshed and the
    // success box closed.
    void data_restored();
    // The same after a novel.json snapshot was put back: every page reloads as after a whole
    // restore, but the status must not claim the whole book was restored.
    void novel_version_restored();

private:
    void build_ui();
    void build_snapshot_group(QVBoxLayout* layout);
    void refresh_snapshots();
    bool prepare() const;
    void update_buttons();
    void select_row(int row);

    std::unique_ptr<BookBackupService> service_;
    std::function<bool()> prepare_callback_;
    QList<BackupRecord> records_;
    NovelVersionManager versions_;
    QList<NovelSnapshotEntry> snapshots_;

    QTableWidget* table_ = nullptr;
    QPlainTextEdit* details_box_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* create_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* show_button_ = nullptr;
    QPushButton* restore_button_ = nullptr;
    QTableWidget* snapshot_table_ = nullptr;
    QPushButton* snapshot_restore_button_ = nullptr;
};
