#pragma once
// The page "人物" of the story database: the book's characters, searchable, beside a read-only view
// of the selected one; add, edit, duplicate and delete; and the clean-up that removes every
// reference to a character while keeping the character. Every change is made on the page's copy of
// the whole list and the whole list is saved at once, so the page never holds a pending edit.
#include "app/characters/character.h"
#include "app/characters/character_repository.h"
#include "app/ui/first_read.h"
#include "app/ui/store_read_guard.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BackgroundRefresh;
class RefreshOrder;
class CascadeRelationshipService;
class CharacterDialog;
class GrowthTrackingService;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;

class CharacterPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int CHARACTER_ID_ROLE = Qt::UserRole;
    // The row's place in the list as read: a hand-edited file may hold two records of one id.
    static constexpr int CHARACTER_INDEX_ROLE = Qt::UserRole + 1;
    // The label of the detail box of the custom pairs (the others are the form's labels).
    static inline const QString CUSTOM_FIELDS_LABEL = QStringLiteral("自訂欄位");

    // The services may be absent: then nothing is recorded in the growth log and the clean-up is
    // unavailable. Reads the store at once (with FirstRead::WhenShown: at the first reload()).
    CharacterPanel(CharacterRepository repository, std::shared_ptr<GrowthTrackingService> growth_service = nullptr,
                   std::shared_ptr<CascadeRelationshipService> cascade_service = nullptr, QWidget* parent = nullptr,
                   FirstRead first_read = FirstRead::AtOnce);
    ~CharacterPanel() override;

    // The whole list as last read plus the page's own saves, in store order.
    const QList<Character>& characters() const { return characters_; }

    // Re-reads the store; a failure shows "讀取失敗", leaves the list empty and refuses every write
    // until a read succeeds. Once read_in_background was called the read runs on a worker thread
    // (a line of the page says what is being read) and writes wait for it.
    void reload();
    void read_in_background(RefreshOrder* order);
    bool is_refreshing() const;
    void refresh_list();
    std::optional<QString> selected_character_id() const;
    // The selected row's place in `characters()`.
    std::optional<qsizetype> selected_index() const;
    std::optional<Character> selected_character() const;
    // Clears the search, then makes the character's row current; false when no character has the id.
    bool select_character(const QString& character_id);
    void show_selected();
    void clear_details();

    void add_character();
    void edit_character();
    void duplicate_character();
    // Removes the selected record only, by its place in the list as read, after checking that the
    // stored file still holds it there (same id and name); otherwise nothing is written and the
    // page reads the store again.
    void delete_character();
    void delete_related_relationships();

    // The list's context menu for a click on `item` (none: on the empty part of the list).
    QMenu* create_context_menu(QListWidgetItem* item);

    // Called with each dialog once it runs (tests answer it in place of the author).
    std::function<void(CharacterDialog*)> on_dialog_shown;

    QLineEdit* search_edit = nullptr;
    QListWidget* list = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* edit_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* cascade_button = nullptr;
    // The page's status line: what the last add, edit, duplicate or delete did.
    QLabel* status_label = nullptr;
    // The sixteen read-only boxes by label.
    QHash<QString, QPlainTextEdit*> detail_fields;

signals:
    // Sent only after a clean-up of the selected character's references succeeded.
    void linked_data_changed();
    // The status line's new text, for the window's status bar.
    void status_changed(const QString& status);

private:
    void build_ui();
    // Opens the form (on `editing`, or for a new character) whose "儲存" runs `store`; the form
    // closes only when `store` succeeded.
    void run_dialog(const std::optional<Character>& editing, const std::function<bool(const Character&)>& store);
    // Saves the whole list; on failure shows "儲存失敗" and reads the store again. With the id of an
    // edited character, saves only while the store still holds it (else the refusal, nothing written).
    bool save_list(const QList<Character>& characters, const QString& edited_id = QString());
    // Records an added, edited or duplicated character; a failure is logged and shown.
    void record_change(const std::optional<Character>& before, const Character& after);
    bool ensure_selected(const QString& text_without_selection);
    void set_status(const QString& status);

    CharacterRepository repository_;
    std::shared_ptr<GrowthTrackingService> growth_service_;
    std::shared_ptr<CascadeRelationshipService> cascade_service_;
    QList<Character> characters_;
    StoreReadGuard read_guard_;
    BackgroundRefresh* reader_ = nullptr;
};
