/*
 * Builds the "人物" page: a searchable list beside read-only detail boxes, fed by reading the store
 * through `reader_` into `characters_` while `read_guard_` tracks whether that read succeeded.
 * Every edit copies `characters_`, changes the copy and passes it to `save_list` (or, for
 * deletion, to `repository_.update`), and `characters_` takes the new list only once the write
 * succeeded. Then `refresh_list` rebuilds the rows and keeps the selection by id. Growth records
 * are written after a successful save, and a failure there never undoes the save.
 */
#include "app/characters/character_panel.h"

#include "app/books/book_paths.h"
#include "app/cascade/cascade_clean_up_prompter.h"
#include "app/characters/character_dialog.h"
#include "app/common/background_refresh.h"
#include "app/common/errors.h"
#include "app/common/record_removed.h"
#include "app/entity_links/entity_types.h"
#include "app/growth/growth_tracking_service.h"
#include "app/ui/page_teardown.h"
#include "app/ui/page_lines.h"
#include "app/ui/prompter.h"
#include "app/ui/record_removed_refusal.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Maximum heights of the detail boxes; the first SHORT_DETAIL_FIELDS entries of
// CHARACTER_FORM_FIELDS are the one-line fields and get the short height.
constexpr int SHORT_DETAIL_HEIGHT = 46;
constexpr int LONG_DETAIL_HEIGHT = 90;
constexpr int CUSTOM_DETAIL_HEIGHT = 120;
constexpr int SHORT_DETAIL_FIELDS = 6;
const QString UNCHANGED_STATUS = QStringLiteral("人物資料沒有變更");

// A name with an alias shows both, e.g. name "林青" with alias "小青" gives "林青（小青）"; an empty alias
// gives the name alone.
QString row_text(const Character& character) {
    if (character.alias.isEmpty()) return character.name;
    return character.name + QStringLiteral("（") + character.alias + QStringLiteral("）");
}

// The subject passed to `record_error` so a logged failure names the character it concerns.
GrowthErrorSubject subject_of(const Character& character) {
    return {.entity_type = entity_types::CHARACTER, .entity_id = character.character_id, .entity_name = character.name};
}

}  // namespace

CharacterPanel::CharacterPanel(CharacterRepository repository, std::shared_ptr<GrowthTrackingService> growth_service,
                               std::shared_ptr<CascadeRelationshipService> cascade_service, QWidget* parent,
                               FirstRead first_read)
    : QWidget(parent),
      repository_(std::move(repository)),
      growth_service_(std::move(growth_service)),
      cascade_service_(std::move(cascade_service)),
      read_guard_(QStringLiteral("人物資料"), BookPaths::CHARACTERS_FILE),
      reader_(BackgroundRefresh::at_once(this)) {
    // The widgets must exist before the failure handler or `reload()` can reach `refresh_list`,
    // which reads `search_edit` and `list`.
    build_ui();
    // A failed read empties the page's list and marks the guard failed, so `ensure_writable`
    // refuses writes until a later read succeeds; `refresh_list` then clears the details.
    connect(reader_, &BackgroundRefresh::failed, this, [this](const QString& message) {
        reading_line::hide(this);
        characters_.clear();
        read_guard_.mark_failed(this, QStringLiteral("讀取失敗"), message);
        refresh_list();
    });
    // With any other FirstRead value nothing is read yet; the guard is marked as reading until a
    // later `reload()`.
    if (first_read == FirstRead::AtOnce) reload();
    else read_guard_.set_reading(true);
}

CharacterPanel::~CharacterPanel() { disconnect_descendants(this); }

void CharacterPanel::build_ui() {
    auto* list_side = new QWidget;
    auto* list_layout = new QVBoxLayout(list_side);
    list_layout->addWidget(new QLabel(QStringLiteral("人物清單")));
    search_edit = new QLineEdit;
    search_edit->setPlaceholderText(QStringLiteral("搜尋姓名、別名、性格或背景..."));
    list_layout->addWidget(search_edit);
    list = new QListWidget;
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list_layout->addWidget(list, 1);
    auto* buttons = new QHBoxLayout;
    add_button = new QPushButton(QStringLiteral("新增"));
    edit_button = new QPushButton(QStringLiteral("編輯"));
    delete_button = new QPushButton(QStringLiteral("刪除"));
    cascade_button = new QPushButton(QStringLiteral("清除連帶關係"));
    cascade_button->setToolTip(QStringLiteral("保留人物，只清除與此人物相關的聯動、關係線及持有資料"));
    for (QPushButton* button : {add_button, edit_button, delete_button, cascade_button}) buttons->addWidget(button);
    list_layout->addLayout(buttons);
    status_label = new QLabel;
    status_label->setWordWrap(true);
    list_layout->addWidget(status_label);

    auto* detail_side = new QWidget;
    auto* form = new QFormLayout(detail_side);
    // `index` counts the form fields in order: entries 0–5 get height 46 and entries 6–14 get 90,
    // e.g. index 5 gets 46 and index 6 gets 90.
    int index = 0;
    const auto add_detail = [&](const QString& label, int height) {
        auto* box = new QPlainTextEdit;
        box->setReadOnly(true);
        box->setMaximumHeight(height);
        // The boxes are keyed by label, and `show_selected` finds each one again by the form
        // field's label.
        detail_fields.insert(label, box);
        form->addRow(label, box);
    };
    for (const CharacterFormField& field : CHARACTER_FORM_FIELDS)
        add_detail(field.label, index++ < SHORT_DETAIL_FIELDS ? SHORT_DETAIL_HEIGHT : LONG_DETAIL_HEIGHT);
    // The custom-pair box comes last, which makes sixteen boxes in all.
    add_detail(CUSTOM_FIELDS_LABEL, CUSTOM_DETAIL_HEIGHT);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(list_side);
    splitter->addWidget(detail_side);
    splitter->setStretchFactor(0, 1);
    // The stretch factors 1 and 2 give the details twice the list's share of extra width.
    splitter->setStretchFactor(1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    connect(search_edit, &QLineEdit::textChanged, this, &CharacterPanel::refresh_list);
    connect(list, &QListWidget::currentItemChanged, this, &CharacterPanel::show_selected);
    connect(list, &QListWidget::itemDoubleClicked, this, &CharacterPanel::edit_character);
    connect(add_button, &QPushButton::clicked, this, &CharacterPanel::add_character);
    connect(edit_button, &QPushButton::clicked, this, &CharacterPanel::edit_character);
    connect(delete_button, &QPushButton::clicked, this, &CharacterPanel::delete_character);
    connect(cascade_button, &QPushButton::clicked, this, &CharacterPanel::delete_related_relationships);
    // A right-click on a row makes it current first, so the menu's actions act on that row; on
    // empty space `item` is null and only "新增人物" is offered. The menu is released once `exec`
    // returns.
    connect(list, &QListWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        QListWidgetItem* item = list->itemAt(position);
        if (item) list->setCurrentItem(item);
        QMenu* menu = create_context_menu(item);
        menu->exec(list->viewport()->mapToGlobal(position));
        menu->deleteLater();
    });
}

QMenu* CharacterPanel::create_context_menu(QListWidgetItem* item) {
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("新增人物"), this, &CharacterPanel::add_character);
    if (!item) return menu;
    menu->addSeparator();
    menu->addAction(QStringLiteral("編輯人物"), this, &CharacterPanel::edit_character);
    menu->addAction(QStringLiteral("複製人物"), this, &CharacterPanel::duplicate_character);
    menu->addAction(QStringLiteral("清除連帶關係（保留人物）"), this, &CharacterPanel::delete_related_relationships);
    menu->addAction(QStringLiteral("刪除人物"), this, &CharacterPanel::delete_character);
    return menu;
}

void CharacterPanel::reload() {
    // Only when the reader runs in the background does the page show the reading line and mark the
    // guard as reading while the job runs.
    if (reader_->in_background()) {
        read_guard_.set_reading(true);
        reading_line::show(this, repository_.path());
    }
    // The repository is captured by value so the job works on its own copy; the result replaces
    // the whole list, marks the guard read and redraws the rows.
    reader_->request([repository = repository_](const JobContext&) { return repository.load_all(); },
                     [this](QList<Character> characters) {
                         reading_line::hide(this);
                         characters_ = std::move(characters);
                         read_guard_.mark_read(this);
                         refresh_list();
                     });
}

void CharacterPanel::read_in_background(RefreshOrder* order) { reader_->run_in_background(order); }

bool CharacterPanel::is_refreshing() const { return reader_->is_refreshing(); }

void CharacterPanel::refresh_list() {
    // The selected id is remembered before the rows are cleared. The blocker keeps
    // `currentItemChanged` quiet during the rebuild, so `show_selected` runs once at the end.
    const std::optional<QString> remembered = selected_character_id();
    const QSignalBlocker blocker(list);
    list->clear();
    const QString keyword = search_edit->text();
    QListWidgetItem* current = nullptr;
    // Rows store their index in the full `characters_`, not their row number. E.g. with [A, B(王),
    // C(王)] and search "王", the rows hold indexes 1 and 2; if C was selected, C stays current.
    for (qsizetype index = 0; index < characters_.size(); ++index) {
        const Character& character = characters_.at(index);
        if (!character.matches(keyword)) continue;
        auto* item = new QListWidgetItem(row_text(character), list);
        item->setData(CHARACTER_ID_ROLE, character.character_id);
        item->setData(CHARACTER_INDEX_ROLE, index);
        // When a hand-edited file repeats an id, the first matching row takes the selection.
        if (!current && remembered && character.character_id == *remembered) current = item;
    }
    // If the remembered character was filtered out or removed, the first row is selected; with no
    // rows nothing is, and `show_selected` clears the boxes.
    if (!current && list->count() > 0) current = list->item(0);
    list->setCurrentItem(current);
    show_selected();
}

std::optional<QString> CharacterPanel::selected_character_id() const {
    const QListWidgetItem* item = list->currentItem();
    if (!item) return std::nullopt;
    return item->data(CHARACTER_ID_ROLE).toString();
}

std::optional<qsizetype> CharacterPanel::selected_index() const {
    const QListWidgetItem* item = list->currentItem();
    if (!item) return std::nullopt;
    const qsizetype index = item->data(CHARACTER_INDEX_ROLE).value<qsizetype>();
    // A row always names a record of the list it was made from; the check keeps a stale row harmless.
    if (index < 0 || index >= characters_.size() ||
        characters_.at(index).character_id != item->data(CHARACTER_ID_ROLE).toString())
        return std::nullopt;
    return index;
}

// Returns a copy of the record, so later changes to `characters_` do not affect the caller's
// value.
std::optional<Character> CharacterPanel::selected_character() const {
    const std::optional<qsizetype> index = selected_index();
    if (!index) return std::nullopt;
    return characters_.at(*index);
}

bool CharacterPanel::select_character(const QString& character_id) {
    // Clearing a non-empty search fires `textChanged` and so `refresh_list`, so the loop below
    // searches every row. Making a row current fires `show_selected`.
    search_edit->clear();
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        if (item->data(CHARACTER_ID_ROLE).toString() != character_id) continue;
        list->setCurrentItem(item);
        list->scrollToItem(item);
        return true;
    }
    return false;
}

void CharacterPanel::show_selected() {
    const std::optional<Character> character = selected_character();
    if (!character) {
        clear_details();
        return;
    }
    for (const CharacterFormField& field : CHARACTER_FORM_FIELDS)
        detail_fields.value(field.label)->setPlainText((*character).*field.member);
    QStringList pairs;
    // Custom pairs go one per line as "label：value", e.g. {身高, 180} gives "身高：180".
    for (const auto& [label, value] : character->custom_fields) pairs.append(label + QStringLiteral("：") + value);
    detail_fields.value(CUSTOM_FIELDS_LABEL)->setPlainText(pairs.join(QLatin1Char('\n')));
}

void CharacterPanel::clear_details() {
    for (QPlainTextEdit* box : std::as_const(detail_fields)) box->clear();
}

void CharacterPanel::run_dialog(const std::optional<Character>& editing,
                                const std::function<bool(const Character&)>& store) {
    // The dialog lives on the stack for the whole modal `exec`, which is why the zero-delay
    // callback may capture it by reference.
    CharacterDialog dialog(editing, this);
    dialog.save = store;
    // The zero-delay timer fires only once `exec` is running its event loop, and using the dialog
    // as context drops the call if the dialog is gone.
    if (on_dialog_shown) QTimer::singleShot(0, &dialog, [this, &dialog] { on_dialog_shown(&dialog); });
    dialog.exec();
}

bool CharacterPanel::save_list(const QList<Character>& characters, const QString& edited_id) {
    // A page whose read failed holds nothing it may write over the author's file.
    if (!read_guard_.ensure_writable(this)) return false;
    try {
        // The edited id makes the save check that the store still holds that character; a
        // RecordRemovedError reports that it no longer does.
        save_list_of_edit(repository_, repository_.path(), characters, edited_id,
                          [](const Character& each) { return each.character_id; });
    } catch (const RecordRemovedError&) {
        refuse_edit_of_removed_record(this, [this] { reload(); });
        set_status(UNCHANGED_STATUS);
        return false;
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("儲存失敗"), error_message(error));
        set_status(QStringLiteral("儲存失敗，") + UNCHANGED_STATUS);
        reload();
        return false;
    }
    // `characters_` changes only after a successful write, so on failure the page keeps its old
    // list until `reload` replaces it.
    characters_ = characters;
    return true;
}

void CharacterPanel::set_status(const QString& status) {
    status_label->setText(status);
    // The signal carries the same text to listeners, such as the window's status bar.
    emit status_changed(status);
}

void CharacterPanel::record_change(const std::optional<Character>& before, const Character& after) {
    // With no growth service, changes are saved but nothing is recorded.
    if (!growth_service_) return;
    try {
        growth_service_->record_character_change(before, after);
    } catch (const std::exception& error) {
        // The save has already happened: the error is logged and the author is warned, but the
        // character stays saved.
        growth_service_->record_error(QStringLiteral("記錄人物成長"), error, subject_of(after));
        prompter().warning(this, QStringLiteral("人物已儲存"),
                           QStringLiteral("人物資料已儲存，但成長歷史記錄失敗：") + error_message(error));
    }
}

bool CharacterPanel::ensure_selected(const QString& text_without_selection) {
    if (selected_character()) return true;
    prompter().information(this, QStringLiteral("尚未選擇"), text_without_selection);
    return false;
}

void CharacterPanel::add_character() {
    // The write check comes before the dialog opens so a page that cannot write never asks for
    // input; `save_list` checks it again when the author saves.
    if (!read_guard_.ensure_writable(this)) return;
    run_dialog(std::nullopt, [this](const Character& added) {
        QList<Character> changed = characters_;
        changed.append(added);
        // Returning false keeps the dialog open with the typed input.
        if (!save_list(changed)) return false;
        set_status(QStringLiteral("已新增人物「") + added.name + QStringLiteral("」"));
        record_change(std::nullopt, added);
        // `refresh_list` keeps the previous selection by id, so the new character is not selected
        // automatically.
        refresh_list();
        return true;
    });
}

void CharacterPanel::edit_character() {
    if (!ensure_selected(QStringLiteral("請先選擇要編輯的人物。")) || !read_guard_.ensure_writable(this)) return;
    const Character before = *selected_character();
    // `before` is captured by value, so its id still names the edited record when the dialog
    // saves, whatever the list has become by then.
    run_dialog(before, [this, before](const Character& after) {
        QList<Character> changed = characters_;
        // The replacement is found by id in a fresh copy of `characters_` taken at save time.
        put_edit_in_place(changed, [&](const Character& each) { return each.character_id == before.character_id; }, after);
        if (!save_list(changed, before.character_id)) return false;
        set_status(QStringLiteral("已儲存人物「") + after.name + QStringLiteral("」"));
        record_change(before, after);
        refresh_list();
        return true;
    });
}

void CharacterPanel::duplicate_character() {
    if (!ensure_selected(QStringLiteral("請先選擇要複製的人物。")) || !read_guard_.ensure_writable(this)) return;
    // A duplicate is saved at once, with no dialog. The source's id is cleared before the record
    // is built, and the name gets a suffix, e.g. "林青" becomes "林青（副本）".
    Character::Init fields = *selected_character();
    fields.character_id.clear();
    fields.name += QStringLiteral("（副本）");
    const Character copy(std::move(fields));
    QList<Character> changed = characters_;
    changed.append(copy);
    if (!save_list(changed)) return;
    set_status(QStringLiteral("已複製人物為「") + copy.name + QStringLiteral("」"));
    record_change(std::nullopt, copy);
    search_edit->clear();
    refresh_list();
    // The copy is then selected by its own id.
    select_character(copy.character_id);
}

void CharacterPanel::delete_character() {
    if (!ensure_selected(QStringLiteral("請先選擇要刪除的人物。")) || !read_guard_.ensure_writable(this)) return;
    // The index and the record are taken before the question, so the check below compares against
    // what the author saw.
    const qsizetype index = *selected_index();
    const Character character = characters_.at(index);
    if (!prompter().question(this, QStringLiteral("確認刪除"),
                             QStringLiteral("確定要刪除人物「") + character.name + QStringLiteral("」嗎？")))
        return;
    // Only the chosen record goes, even where a hand-edited file gives several records one id; it
    // must still stand at its place in the stored file, or another writer changed the list since
    // it was read and the place no longer names it.
    std::optional<QList<Character>> remaining;
    try {
        // `update` holds the path lock and re-reads the file, so the place check and the write see
        // the same list.
        repository_.update([&](QList<Character>& stored) {
            // E.g. the page read [A, B] and the author deletes B at index 1; if another writer has
            // since removed A, the stored list is [B], index 1 ≥ size 1, and nothing is written.
            if (index >= stored.size() || stored.at(index).character_id != character.character_id ||
                stored.at(index).name != character.name)
                return false;
            stored.removeAt(index);
            remaining = stored;
            return true;
        });
    } catch (const std::exception& error) {
        prompter().critical(this, QStringLiteral("儲存失敗"), error_message(error));
        set_status(QStringLiteral("儲存失敗，") + UNCHANGED_STATUS);
        reload();
        return;
    }
    // `remaining` is still empty only when the check refused the deletion.
    if (!remaining) {
        prompter().warning(this, QStringLiteral("無法刪除"),
                           QStringLiteral("人物「") + character.name +
                               QStringLiteral("」已在其他地方變更或刪除，這次刪除未執行；頁面已重新讀取人物資料。"));
        set_status(UNCHANGED_STATUS);
        reload();
        return;
    }
    // The page takes the list as stored after the removal, which also brings in other writers'
    // changes.
    characters_ = *remaining;
    set_status(QStringLiteral("已刪除人物「") + character.name + QStringLiteral("」"));
    if (growth_service_) {
        try {
            growth_service_->record_event({.entity_type = entity_types::CHARACTER,
                                           .entity_id = character.character_id,
                                           .entity_name = character.name,
                                           .event_type = QStringLiteral("刪除人物"),
                                           .before = QStringLiteral("人物資料已存在"),
                                           .after = QStringLiteral("人物資料已刪除"),
                                           .source = QStringLiteral("人工確認")});
        } catch (const std::exception& error) {
            // A failure to record the deletion is only logged, without a prompt.
            growth_service_->record_error(QStringLiteral("記錄人物變化"), error, subject_of(character));
        }
    }
    refresh_list();
}

void CharacterPanel::delete_related_relationships() {
    // Only a selection is required here; nothing is written to this page's store, so the read
    // guard is not consulted.
    if (!ensure_selected(QStringLiteral("請先選擇要清除關係的人物。"))) return;
    const Character character = *selected_character();
    run_cascade_clean_up(this, cascade_service_.get(), entity_types::CHARACTER, character.character_id,
                         {.subject = QStringLiteral("人物「") + character.name + QStringLiteral("」"),
                          .kept = QStringLiteral("人物資料仍保留")},
                         [this] {
                             // After a successful clean-up the list is read again and other pages
                             // are told that linked data changed.
                             reload();
                             emit linked_data_changed();
                         });
}

#include "moc_character_panel.cpp"
