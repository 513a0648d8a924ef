#pragma once
// The read-only state timeline: every detected change of a character's age, place, life, health,
// items and skills, chapter by chapter, filterable by character and state type, with each
// character's state at the end of the book, the ledger's transition issues and a copy of the shown
// timeline. It writes nothing; it asks the main window to open a chapter or to edit a character.
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_debug/story_state_ledger_engine.h"
#include "app/world/world_repository.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class TrackerTableModel;

class StateLedgerPanel : public QWidget {
    Q_OBJECT

public:
    // Reads the book's novel, characters, world entries and map entries at once (and, through the
    // ledger, its approved story events); a store that cannot be read is shown on the page (see
    // refresh), never raised.
    explicit StateLedgerPanel(const QString& project_root, QWidget* parent = nullptr);
    // The same on a book just opened: the first refresh takes its novel as the opening read it
    // instead of reading novel.json again.
    StateLedgerPanel(const QString& project_root, const NovelDocument& opened_novel, QWidget* parent = nullptr);

    // Re-reads the four stores and builds the ledger again, keeping the chosen character while it
    // exists. When a store cannot be read, the last result stays (none at first) and its message
    // stands in the issue box and the status line.
    void refresh();
    // Rebuilds the table from the last result and the two filters; nothing before the first result.
    void apply_filters();
    // The shown events, one line each, to the clipboard.
    void copy_timeline();
    // Double-click: the current row's chapter.
    void open_selected_chapter();
    // Edit button: the current row's character, else the character chosen in the filter.
    void edit_selected_character();

    const std::optional<StateLedgerResult>& result() const { return result_; }
    // The events now shown, in table order.
    const QList<StateEvent>& filtered_events() const { return filtered_events_; }

    QComboBox* character_filter = nullptr;
    QComboBox* type_filter = nullptr;
    QPushButton* edit_button = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* refresh_button = nullptr;
    QTableView* table = nullptr;
    QPlainTextEdit* state_box = nullptr;
    QPlainTextEdit* issue_box = nullptr;
    QLabel* status_label = nullptr;

signals:
    void navigate_chapter(const QString& chapter_id);
    void edit_character_requested(const QString& character_id);

private:
    StateLedgerPanel(const QString& project_root, const NovelDocument* opened_novel, QWidget* parent);
    void build_ui();
    // The refresh on the given novel, or on novel.json read afresh when there is none.
    void refresh_with(const NovelDocument* novel);

    NovelRepository novel_repository_;
    CharacterRepository character_repository_;
    WorldRepository world_repository_;
    MapRepository map_repository_;
    StoryStateLedgerEngine engine_;
    std::optional<StateLedgerResult> result_;
    QList<StateEvent> filtered_events_;
    TrackerTableModel* model_ = nullptr;
};
