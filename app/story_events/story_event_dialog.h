#pragma once
// The modal form in which the author adds a story event by hand or corrects one. Whatever the
// event was before, what leaves the form is approved and marked as the author's own: saving is the
// author's override of any review. "Save" checks the input and hands the event to the page's save;
// the form closes only when that save succeeded, so a failed save never loses what was typed.
#include "app/story_events/story_event.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

// One chapter as the form offers it.
struct StoryEventChapter {
    QString chapter_id;
    QString title;
};

class StoryEventDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MAX_SEQUENCE = 999999;
    static inline const QString DEFAULT_CONFIDENCE = QStringLiteral("高");

    // The target categories offered: label and stored key ("未指定" stores none).
    struct TargetCategory {
        QString label;
        QString key;
    };
    static const QList<TargetCategory> TARGET_CATEGORIES;
    // The confidence labels in menu order and the score stored with each.
    struct Confidence {
        QString label;
        qint64 score;
    };
    static const QList<Confidence> CONFIDENCES;

    // Without an event: a new one (its id is made now and kept however often the result is built).
    // A correction finds its chapter by id, so a chapter renamed since stays the event's.
    explicit StoryEventDialog(QList<StoryEventChapter> chapters, const std::optional<StoryEvent>& event = std::nullopt,
                              QWidget* parent = nullptr);

    // The event of the form: every text trimmed, approved now, the corrected event's other values kept.
    StoryEvent result_event() const;

    // Given the checked result; true when it was saved. When unset, saving simply accepts.
    std::function<bool(const StoryEvent&)> save;

    // The checks of saving, then the save; stays open on every refusal or failure.
    void try_accept();

    QComboBox* chapter_combo = nullptr;
    QSpinBox* sequence_spin = nullptr;
    QComboBox* type_combo = nullptr;  // item data: the type key
    QLineEdit* actor_edit = nullptr;
    QLineEdit* action_edit = nullptr;
    QLineEdit* object_edit = nullptr;
    QLineEdit* recipient_edit = nullptr;
    QComboBox* category_combo = nullptr;  // editable; item data: the stored key
    QLineEdit* location_edit = nullptr;
    QLineEdit* time_edit = nullptr;
    QPlainTextEdit* content_edit = nullptr;
    QPlainTextEdit* evidence_edit = nullptr;
    QComboBox* confidence_combo = nullptr;
    QLineEdit* note_edit = nullptr;
    QDialogButtonBox* buttons = nullptr;
    QPushButton* save_button = nullptr;

private:
    void fill(const StoryEvent& event);
    // The refusal of the form's input as (title, text), or none.
    std::optional<std::pair<QString, QString>> refusal() const;
    QString chosen_category() const;

    QList<StoryEventChapter> chapters_;
    std::optional<StoryEvent> event_;
    QString new_event_id_;
};
