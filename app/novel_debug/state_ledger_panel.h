#pragma once
// The read-only state timeline: every detected change of a character's age, place, life, health,
// items and skills, chapter by chapter, filterable by character and state type, with each
// character's state at the end of the book, the ledger's transition issues and a copy of the shown
// timeline. It writes nothing; it asks the main window to open a chapter or to edit a character.
#include "app/characters/character_repository.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_debug/story_state_ledger_engine.h"
#include "app/novel_debug/tracker_page.h"
#include "app/world/world_repository.h"

#include <QList>
#include <QString>

#include <optional>

class StateLedgerPanel : public TrackerPage {
    Q_OBJECT

public:
    // Reads the book's novel, characters, world entries and map entries at once (and, through the
    // ledger, its approved story events); a store that cannot be read is shown on the page (see
    // refresh), never raised.
    explicit StateLedgerPanel(const QString& project_root, QWidget* parent = nullptr);
    // The same on a book just opened: the first refresh takes its novel as the opening read it
    // instead of reading novel.json again.
    StateLedgerPanel(const QString& project_root, const NovelDocument& opened_novel, QWidget* parent = nullptr);
    // The main window's page: reads nothing until its first refresh, which runs in the background.
    StateLedgerPanel(const QString& project_root, TrackerSources sources, QWidget* parent = nullptr);

    void apply_filters() override;
    // The shown events, one line each, to the clipboard.
    void copy_timeline();
    // Edit button: the current row's character, else the character chosen in the filter.
    void edit_selected_character();

    const std::optional<StateLedgerResult>& result() const { return result_; }
    // The events now shown, in table order.
    const QList<StateEvent>& filtered_events() const { return filtered_events_; }

    QComboBox* character_filter = nullptr;
    QComboBox* type_filter = nullptr;
    QPlainTextEdit* state_box = nullptr;
    QLabel* status_label = nullptr;

signals:
    void edit_character_requested(const QString& character_id);

private:
    // What one run read and built, with the texts and table rows of the result: a long book's
    // ledger holds tens of thousands of events, whose rows are made with the run rather than while
    // the window waits.
    struct Run {
        QList<Character> characters;
        StateLedgerResult result;
        QList<TrackerRow> rows;
        QString state_text;
        QString issue_text;
    };

    StateLedgerPanel(const QString& project_root, const NovelDocument* opened_novel, TrackerSources sources,
                     QWidget* parent);
    // The four stores read again and the ledger built again.
    Computation computation() override;
    // Shows a run, keeping the chosen character while it exists.
    void show_run(Run run);

    CharacterRepository character_repository_;
    WorldRepository world_repository_;
    MapRepository map_repository_;
    StoryStateLedgerEngine engine_;
    std::optional<StateLedgerResult> result_;
    // One row per event of the result, in its order.
    QList<TrackerRow> all_rows_;
    QList<StateEvent> filtered_events_;
};
