/*
 * Builds the state timeline page on top of TrackerPage. The constructors give TrackerPage a layout
 * description, set up the three repositories and the ledger engine under the same project root,
 * and bind the page's generic filters, box and label to named fields. computation() returns work
 * that loads characters, world entries and map entries, builds the ledger, and formats the table
 * rows and texts in advance. That work returns a closure that hands the prepared Run to show_run.
 * show_run stores the result, rebuilds the character filter and the two boxes, then calls
 * apply_filters. apply_filters chooses the rows and events shown, and copy_timeline and
 * edit_selected_character act on that selection.
 */
#include "app/novel_debug/state_ledger_panel.h"

#include "app/books/book_paths.h"
#include "app/characters/character.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

namespace {

// Joins the values with the ideographic enumeration comma. An empty list gives the placeholder
// instead of an empty string, so every summary line always carries some text.
QString ledger_list_or(const QStringList& values, const QString& none) {
    return values.isEmpty() ? none : values.join(u'、');
}

// Makes one block per character state, with a blank line between blocks. Each block has a
// bracketed name line, then lines for age, life and health, location, items, known skills and used
// skills. With no states at all it returns one placeholder sentence instead of empty text.
QString ledger_state_text(const QList<CharacterState>& states) {
    if (states.isEmpty()) return QStringLiteral("尚未建立人物資料。");
    QStringList blocks;
    blocks.reserve(states.size());
    for (const CharacterState& state : states) {
        blocks << QStringList{QStringLiteral("【") + state.character_name() + QStringLiteral("】"),
                              QStringLiteral("年齡：") + state.age() + QStringLiteral("｜生命：") + state.life() +
                                  QStringLiteral("｜傷勢：") + state.health(),
                              QStringLiteral("位置：") + state.location(),
                              QStringLiteral("物品／裝備：") + ledger_list_or(state.items(), QStringLiteral("未追蹤到")),
                              QStringLiteral("已知技能：") + ledger_list_or(state.known_skills(), QStringLiteral("未設定")),
                              QStringLiteral("正文使用技能：") +
                                  ledger_list_or(state.used_skills(), QStringLiteral("未追蹤到"))}
                      .join(u'\n');
    }
    return blocks.join(QStringLiteral("\n\n"));
}

// The cells follow the seven table headers in order. The first cell joins the chapter index and
// title, so chapter 3 titled X shows as "3. X". The chapter id and character id go with the row so
// the page can act on the selected row.
TrackerRow ledger_row(const StateEvent& event) {
    return {{QString::number(event.chapter_index()) + QStringLiteral(". ") + event.chapter_title(),
             event.character_name(), event.event_label(), event.before(), event.after(),
             QString::number(event.sentence_index()), event.evidence()},
            event.chapter_id(),
            event.character_id()};
}

}  // namespace

// Delegates to the private constructor with no opened novel and default sources.
StateLedgerPanel::StateLedgerPanel(const QString& project_root, QWidget* parent)
    : StateLedgerPanel(project_root, nullptr, {}, parent) {}

// Passes the address of the opened novel so the first refresh can use it. The novel is only read
// through the pointer during construction.
StateLedgerPanel::StateLedgerPanel(const QString& project_root, const NovelDocument& opened_novel,
                                   QWidget* parent)
    : StateLedgerPanel(project_root, &opened_novel, {}, parent) {}

// Delegates with no opened novel, moving the given sources into TrackerPage.
StateLedgerPanel::StateLedgerPanel(const QString& project_root, TrackerSources sources, QWidget* parent)
    : StateLedgerPanel(project_root, nullptr, std::move(sources), parent) {}

// The repositories and the engine are all rooted at project_root. TrackerPage creates the filter
// widgets, the left box and the summary label; they are bound to named fields here before
// refresh_with runs, because show_run and apply_filters go through those names.
StateLedgerPanel::StateLedgerPanel(const QString& project_root, const NovelDocument* opened_novel,
                                   TrackerSources sources, QWidget* parent)
    : TrackerPage(
          project_root,
          {.title = QStringLiteral("故事狀態時間軸"),
           .notice = QStringLiteral("依章節與句子證據追蹤人物年齡、位置、生命、傷勢、物品及技能。這是保守推論結果，只協助人工核對，不會修改小說。"),
           .filter_labels = {QStringLiteral("人物"), QStringLiteral("狀態類型")},
           .all_entries = {QStringLiteral("全部人物"), QStringLiteral("全部狀態")},
           .buttons = {QStringLiteral("手動修正人物資料"), QStringLiteral("複製時間軸"), QStringLiteral("重新分析狀態")},
           .headers = {QStringLiteral("章節"), QStringLiteral("人物"), QStringLiteral("狀態"), QStringLiteral("變更前"),
                       QStringLiteral("變更後"), QStringLiteral("句次"), QStringLiteral("正文證據")},
           .widths = {180, 110, 110, 130, 150, 60},
           .section_label = QStringLiteral("目前狀態／過渡提醒"),
           .box_placeholders = {QStringLiteral("目前人物狀態摘要"), QStringLiteral("狀態過渡提醒")},
           .box_widths = {600, 600}},
          parent, std::move(sources)),
      character_repository_(BookPaths(project_root).characters()),
      world_repository_(BookPaths(project_root).world()),
      map_repository_(BookPaths(project_root).map()),
      engine_(project_root) {
    // filters_ follows the order of filter_labels: character first, then state type.
    character_filter = filters_[0];
    type_filter = filters_[1];
    state_box = left_box_;
    status_label = summary_;
    // The six state types never change; the characters are those of each refresh.
    for (const auto& [key, label] : StateEvent::EVENT_LABELS) type_filter->addItem(label, key);

    // Only the copy and edit buttons are connected here.
    connect(copy_button, &QPushButton::clicked, this, &StateLedgerPanel::copy_timeline);
    connect(edit_button, &QPushButton::clicked, this, &StateLedgerPanel::edit_selected_character);
    // opened_novel is null for the two constructors that take no novel.
    refresh_with(opened_novel);
}

// The repositories and the engine are captured by value, so the work never reads the panel's
// members. Only the closure it returns touches the page, through the captured pointer.
TrackerPage::Computation StateLedgerPanel::computation() {
    return [characters = character_repository_, world = world_repository_, map = map_repository_, engine = engine_,
            page = this](const NovelDocument& novel, const QList<StoryEvent>* story_events) -> Shown {
        // The Run is held by a shared pointer so the returned closure can be copied. Its contents
        // are moved into show_run only once, when the closure runs.
        auto run = std::make_shared<Run>();
        run->characters = characters.load_all();
        const QList<WorldEntry> world_entries = world.load_all();
        const QList<MapEntry> map_entries = map.load_all();
        // When story events are given, only those StoryEventRepository::approved_of keeps are
        // passed to the engine. Without them, the engine reads approved events from its own store.
        run->result = story_events ? engine.build(novel, run->characters, world_entries, map_entries,
                                                  StoryEventRepository::approved_of(*story_events))
                                   : engine.build(novel, run->characters, world_entries, map_entries);
        // Makes one row per event in the same order. apply_filters relies on this: all_rows_[i]
        // always belongs to result.events[i].
        run->rows.reserve(run->result.events.size());
        for (const StateEvent& event : run->result.events) run->rows.append(ledger_row(event));
        run->state_text = ledger_state_text(run->result.states);
        const QString issues = tracker_page::issue_blocks(run->result.issues);
        // An empty issue text is replaced by a sentence saying no transition problem was found.
        run->issue_text = issues.isEmpty() ? QStringLiteral("沒有偵測到新的狀態過渡問題。") : issues;
        return [page, run] { page->show_run(std::move(*run)); };
    };
}

// The character filter is rebuilt from the loaded characters as (name, id) pairs. apply_filters
// runs last so the table follows the filter keys as they stand after the rebuild.
void StateLedgerPanel::show_run(Run run) {
    result_ = std::move(run.result);
    all_rows_ = std::move(run.rows);
    QList<QPair<QString, QString>> entries;
    entries.reserve(run.characters.size());
    for (const Character& character : run.characters) entries.append({character.name, character.character_id});
    tracker_page::rebuild_filter(character_filter, QStringLiteral("全部人物"), entries);
    state_box->setPlainText(run.state_text);
    issue_box->setPlainText(run.issue_text);
    apply_filters();
}

void StateLedgerPanel::apply_filters() {
    // Before the first run there is no result, and nothing is filtered or shown.
    if (!result_) return;
    // An empty key puts no restriction on that dimension. When both keys are empty, every event is
    // shown.
    const QString character_id = tracker_page::filter_key(character_filter);
    const QString event_type = tracker_page::filter_key(type_filter);
    // A ledger of a long book holds tens of thousands of events: unfiltered, the page shares the
    // result's list instead of copying it, and the lists are never copied again as they grow.
    const bool unfiltered = character_id.isEmpty() && event_type.isEmpty();
    // Clears first, so a change of filter never leaves events from the previous selection behind.
    filtered_events_.clear();
    if (unfiltered) filtered_events_ = result_->events;
    else filtered_events_.reserve(result_->events.size());
    if (unfiltered) {
        // In the unfiltered case, the precomputed rows are handed over without any per-event work.
        set_rows(all_rows_);
    } else {
        QList<TrackerRow> rows;
        // Walks by index so that the row at all_rows_[i] is taken together with the event it was
        // built from.
        for (qsizetype i = 0; i < result_->events.size(); ++i) {
            const StateEvent& event = result_->events[i];
            if (!character_id.isEmpty() && event.character_id() != character_id) continue;
            if (!event_type.isEmpty() && event.event_type() != event_type) continue;
            filtered_events_.append(event);
            rows.append(all_rows_[i]);
        }
        set_rows(std::move(rows));
    }
    // Shows the events shown, the total events and the issue count. For example, selecting one
    // character with 12 of 340 events and 5 issues gives 12, 340 and 5.
    status_label->setText(QStringLiteral("狀態事件 %1／%2｜過渡提醒 %3")
                              .arg(filtered_events_.size())
                              .arg(result_->events.size())
                              .arg(result_->issues.size()));
}

// Copies from filtered_events_, not from the table cells. Each line reads chapter number and
// title, name, state label, "before → after" and evidence; the sentence index is left out.
void StateLedgerPanel::copy_timeline() {
    QStringList lines;
    lines.reserve(filtered_events_.size());
    for (const StateEvent& event : filtered_events_) {
        lines << QStringLiteral("第 ") + QString::number(event.chapter_index()) + QStringLiteral(" 章《") +
                     event.chapter_title() + QStringLiteral("》｜") + event.character_name() + u'｜' +
                     event.event_label() + u'｜' + event.before() + QStringLiteral(" → ") + event.after() + u'｜' +
                     event.evidence();
    }
    // Lines are joined by newlines. An empty selection puts empty text on the clipboard and
    // reports 0.
    QApplication::clipboard()->setText(lines.join(u'\n'));
    status_label->setText(QStringLiteral("已複製 %1 筆狀態事件").arg(lines.size()));
}

void StateLedgerPanel::edit_selected_character() {
    // Prefers the selected row's record id and falls back to the character filter's key. With
    // neither, no signal is emitted.
    QString character_id = current_record_id();
    if (character_id.isEmpty()) character_id = tracker_page::filter_key(character_filter);
    if (!character_id.isEmpty()) emit edit_character_requested(character_id);
}

#include "moc_state_ledger_panel.cpp"
