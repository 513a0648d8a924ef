#pragma once
// The page "成長紀錄／錯誤": the growth log read-only (its error records may be deleted one at a
// time), and between its two tabs the book's story events, which the author adds, corrects and
// deletes through the story event form. Every action writes at once through its store and then
// reads everything again, so the page never holds an edit of its own.
#include "app/chapters/novel_repository.h"
#include "app/common/store_snapshot.h"
#include "app/growth/growth_record_repository.h"
#include "app/story_events/story_event_repository.h"
#include "app/ui/first_read.h"
#include "app/ui/store_read_guard.h"
#include "app/world/world_categories.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BackgroundRefresh;
class QComboBox;
class RefreshOrder;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableView;
class StoryEventDialog;
struct StoryEventChapter;

class GrowthRecordPanel : public QWidget {
    Q_OBJECT
public:
    // The role under which each row's first cell carries the record's id.
    static constexpr int RECORD_ID_ROLE = Qt::UserRole;
    static inline const QString ALL_TYPES = QString();

    // Finds the book's other stores beside the growth log. Reads everything at once; a store or
    // the custom categories that cannot be read show "讀取失敗" as a reload does.
    // With FirstRead::WhenShown nothing is read until the first reload().
    explicit GrowthRecordPanel(GrowthRecordRepository repository, QWidget* parent = nullptr,
                               FirstRead first_read = FirstRead::AtOnce);
    ~GrowthRecordPanel() override;

    // Re-reads the categories, the growth log and the story events and fills the three tables; a
    // failure empties all three, shows "讀取失敗" and refuses every write until a read succeeds.
    // In the background once load_in_background was called (the summary line says "更新中…").
    void reload();
    // The main window's page: reloads read on a worker thread, take the story events from the
    // book's shared read, and are applied in the book's order of refreshes.
    void load_in_background(RefreshOrder* order, std::shared_ptr<StoreSnapshot<QList<StoryEvent>>> story_events);
    bool is_refreshing() const;
    // The story event of the current row of the story-event table, or none.
    std::optional<StoryEvent> selected_story_event() const;

    void add_story_event();
    void edit_story_event();
    void delete_story_event();
    void delete_selected_error();

    // As last read, in stored order.
    const QList<GrowthEvent>& growth_events() const { return events_; }
    const QList<GrowthError>& growth_errors() const { return errors_; }
    const QList<StoryEvent>& story_events() const { return story_events_; }

    // Called with each story event form once it runs (tests answer it in place of the author).
    std::function<void(StoryEventDialog*)> on_dialog_shown;

    QComboBox* type_filter = nullptr;  // item data: the entity type, ALL_TYPES for every event
    QLabel* summary_label = nullptr;
    QPushButton* add_event_button = nullptr;
    QPushButton* edit_event_button = nullptr;
    QPushButton* delete_event_button = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* delete_error_button = nullptr;
    QTabWidget* tabs = nullptr;
    QTableView* growth_table = nullptr;
    QTableView* story_table = nullptr;
    QTableView* error_table = nullptr;

signals:
    // After a story event was added, changed or deleted.
    void data_changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    class RecordTableModel;
    // What one reload read.
    // The rows of the story-event table, newest chapter first, with the events' ids.
    struct StoryRows {
        QList<QStringList> rows;
        QStringList ids;
    };
    static StoryRows story_rows_of(const QList<StoryEvent>& events);
    struct Read {
        std::optional<QList<CategorySchema>> schemas;  // none: the categories could not be read
        GrowthLog log;
        QList<StoryEvent> story_events;
        // Sorted and laid out where the stores were read: tens of thousands of events cost the
        // window nothing.
        StoryRows story_rows;
        // The same for the growth log, newest first, every entity type (with each row's type for
        // the filter), and for its errors.
        StoryRows growth_rows;
        QStringList growth_types;
        StoryRows error_rows;
        // The store that could not be read, and why (empty when all three could).
        QString failed_what;
        QString failed_file;
        QString message;
    };
    static Read read_stores(const QString& book_root, const GrowthRecordRepository& repository,
                            const std::function<QList<StoryEvent>()>& story_events);
    void show_read(Read read);

    void build_ui();
    void rebuild_filter(const QString& remembered);
    // Shows the laid-out growth rows of the chosen entity type.
    void fill_growth_table();
    void update_buttons();
    // Sizes the table's columns to its contents now when it is shown, else once it is shown.
    void size_columns(QTableView* table);
    void size_shown_columns();
    QString entity_type_label(const QString& entity_type) const;
    static QString entity_type_label_in(const QList<CategorySchema>& schemas, const QString& entity_type);
    // Lays out the read log's rows with the categories it was read with.
    static void lay_out_log(Read& read);
    // The chapters offered to the form; none (after the box "讀取失敗") when novel.json cannot be read.
    std::optional<QList<StoryEventChapter>> read_chapters();
    // Opens the form whose save runs `store`; true when the form was accepted.
    bool run_dialog(const QList<StoryEventChapter>& chapters, const std::optional<StoryEvent>& editing,
                    const std::function<void(const StoryEvent&)>& store, const QString& failure_title);

    GrowthRecordRepository repository_;
    StoryEventRepository story_store_;
    NovelRepository novel_store_;
    QString book_root_;
    QList<CategorySchema> schemas_;
    QList<GrowthEvent> events_;
    QList<GrowthError> errors_;
    // The growth table's rows for every entity type, and each row's type.
    StoryRows growth_rows_;
    QStringList growth_types_;
    QList<StoryEvent> story_events_;
    StoreReadGuard read_guard_;
    // How the page reads: at once, or in the background for the main window.
    BackgroundRefresh* refresh_ = nullptr;
    RecordTableModel* growth_model_ = nullptr;
    RecordTableModel* story_model_ = nullptr;
    RecordTableModel* error_model_ = nullptr;
    QSet<QTableView*> unsized_tables_;
    std::shared_ptr<StoreSnapshot<QList<StoryEvent>>> story_event_snapshot_;
};
