/*
 * Builds the form in which the author adds a story event or corrects one, and runs its save. The
 * constructor lays out the widgets, and for a correction fill copies the event into them. Save
 * runs try_accept, which checks the input with refusal, builds the event with result_event, hands
 * it to the optional save callback, and closes only when that succeeds. result_event starts from
 * the corrected event's fields, so values the form does not show, such as the score lists and
 * source_hash, carry over. The shown values, the status, the reason and the source are
 * overwritten.
 */
#include "app/story_events/story_event_dialog.h"

#include "app/common/ids.h"
#include "app/common/text.h"
#include "app/common/time_util.h"
#include "app/story_events/story_event_types.h"
#include "app/ui/prompter.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

// The first entry's empty key stores no category; chosen_category maps a chosen or typed label
// back to its key.
const QList<StoryEventDialog::TargetCategory> StoryEventDialog::TARGET_CATEGORIES = {
    {QStringLiteral("未指定"), QString()},
    {QStringLiteral("人物"), QStringLiteral("character")},
    {QStringLiteral("物品"), QStringLiteral("item")},
    {QStringLiteral("技能"), QStringLiteral("skill")},
    {QStringLiteral("勢力"), QStringLiteral("faction")},
    {QStringLiteral("情報"), QStringLiteral("information")},
    {QStringLiteral("地點"), QStringLiteral("location")},
    {QStringLiteral("狀態"), QStringLiteral("state")},
};

// result_event stores the label as confidence and the number as confidence_score; e.g. the middle
// entry gives 70.
const QList<StoryEventDialog::Confidence> StoryEventDialog::CONFIDENCES = {
    {QStringLiteral("高"), 90},
    {QStringLiteral("中"), 70},
    {QStringLiteral("低"), 45},
};

namespace {

// Types whose event may name no acting person.
bool story_event_needs_actor(const QString& type) {
    // information and relationship events pass without an actor; every other key, unknown ones
    // included, needs one.
    return type != QStringLiteral("information") && type != QStringLiteral("relationship");
}

}  // namespace

StoryEventDialog::StoryEventDialog(QList<StoryEventChapter> chapters, const std::optional<StoryEvent>& event,
                                   QWidget* parent)
    : QDialog(parent), chapters_(std::move(chapters)), event_(event), new_event_id_(event ? QString() : new_id()) {
    setWindowTitle(event ? QStringLiteral("手動更改正文事件") : QStringLiteral("新增正文事件"));
    resize(760, 720);

    auto* note = new QLabel(QStringLiteral("手動更改後會標記為作者核准事件，並立即提供給狀態時間軸、一致性檢查與 AI 證據包。正文原文不會被改動。"));
    note->setWordWrap(true);

    chapter_combo = new QComboBox;
    // Items follow chapters_ order, so a combo index is a chapters_ index; the number shown is
    // that index plus one.
    for (qsizetype i = 0; i < chapters_.size(); ++i)
        chapter_combo->addItem(QStringLiteral("第 ") + QString::number(i + 1) + QStringLiteral(" 章｜") + chapters_[i].title);
    sequence_spin = new QSpinBox;
    sequence_spin->setRange(0, MAX_SEQUENCE);
    type_combo = new QComboBox;
    // Each item carries its type key as data, which result_event stores and fill searches for.
    for (const StoryEventType& type : STORY_EVENT_TYPES) type_combo->addItem(type.label, type.key);
    actor_edit = new QLineEdit;
    action_edit = new QLineEdit;
    object_edit = new QLineEdit;
    recipient_edit = new QLineEdit;
    category_combo = new QComboBox;
    category_combo->setEditable(true);
    // Editable, so a category outside the list can be typed; chosen_category stores typed text as
    // it is.
    for (const TargetCategory& category : TARGET_CATEGORIES) category_combo->addItem(category.label, category.key);
    location_edit = new QLineEdit;
    time_edit = new QLineEdit;
    content_edit = new QPlainTextEdit;
    content_edit->setMinimumHeight(100);
    evidence_edit = new QPlainTextEdit;
    evidence_edit->setMinimumHeight(110);
    confidence_combo = new QComboBox;
    // No item data: result_event reads CONFIDENCES by the combo's position, so the combo must list
    // CONFIDENCES in order.
    for (const Confidence& confidence : CONFIDENCES) confidence_combo->addItem(confidence.label);
    note_edit = new QLineEdit;

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("所屬章節"), chapter_combo);
    form->addRow(QStringLiteral("句次／順序"), sequence_spin);
    form->addRow(QStringLiteral("事件類型"), type_combo);
    form->addRow(QStringLiteral("人物／主詞"), actor_edit);
    form->addRow(QStringLiteral("動作"), action_edit);
    form->addRow(QStringLiteral("物件／狀態／情報"), object_edit);
    form->addRow(QStringLiteral("接收者"), recipient_edit);
    form->addRow(QStringLiteral("對象分類"), category_combo);
    form->addRow(QStringLiteral("地點"), location_edit);
    form->addRow(QStringLiteral("時間"), time_edit);
    form->addRow(QStringLiteral("補充內容"), content_edit);
    form->addRow(QStringLiteral("正文證據"), evidence_edit);
    form->addRow(QStringLiteral("可信度"), confidence_combo);
    form->addRow(QStringLiteral("作者備註"), note_edit);

    buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    save_button = buttons->button(QDialogButtonBox::Save);
    // accepted goes to try_accept rather than accept, so a refusal or a failed save keeps the
    // dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &StoryEventDialog::try_accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addLayout(form, 1);
    layout->addWidget(buttons);

    // Runs after every widget exists. Without an event the widgets keep their first items, e.g.
    // the first chapter and the first confidence.
    if (event) fill(*event);
}

void StoryEventDialog::fill(const StoryEvent& event) {
    // By id alone: the title stored with the event is the one it had when recorded.
    for (qsizetype i = 0; i < chapters_.size(); ++i) {
        // When the event's chapter is not among chapters_, the first chapter stays selected, and
        // saving moves the event there.
        if (chapters_[i].chapter_id != event.chapter_id()) continue;
        chapter_combo->setCurrentIndex(static_cast<int>(i));
        break;
    }
    // The box reaches a stored sequence above its usual range, so that saving keeps it.
    const int sequence = static_cast<int>(std::min<qint64>(event.sequence(), INT_MAX));
    sequence_spin->setMaximum(std::max(MAX_SEQUENCE, sequence));
    sequence_spin->setValue(sequence);
    int type_index = type_combo->findData(event.event_type());
    if (type_index < 0) {
        // A recogniser's own type is offered as its key, so that saving unchanged keeps it.
        type_combo->addItem(event.event_type(), event.event_type());
        type_index = type_combo->count() - 1;
    }
    type_combo->setCurrentIndex(type_index);
    actor_edit->setText(event.actor_name());
    action_edit->setText(event.action());
    // An event with no object_name shows its target_name here; result_event writes this field back
    // to both.
    object_edit->setText(event.object_name().isEmpty() ? event.target_name() : event.object_name());
    recipient_edit->setText(event.recipient_name());
    const int category_index = category_combo->findData(event.target_category());
    if (category_index >= 0) {
        category_combo->setCurrentIndex(category_index);
    } else {
        // An unknown key is shown as typed text, so chosen_category stores it back unchanged.
        category_combo->setEditText(event.target_category());
    }
    location_edit->setText(event.location_name());
    time_edit->setText(event.time_text());
    content_edit->setPlainText(event.content());
    evidence_edit->setPlainText(event.evidence());
    note_edit->setText(event.review_note());
    const int confidence_index = confidence_combo->findText(event.confidence());
    // A confidence that is none of the labels leaves the first label selected, so saving replaces
    // it with that label and its score.
    if (confidence_index >= 0) confidence_combo->setCurrentIndex(confidence_index);
}

QString StoryEventDialog::chosen_category() const {
    // Compared with labels only. Typing a key such as character still stores character, since
    // unmatched text is stored as it is.
    const QString shown = text::trimmed(category_combo->currentText());
    for (const TargetCategory& category : TARGET_CATEGORIES)
        if (category.label == shown) return category.key;
    return shown;
}

std::optional<std::pair<QString, QString>> StoryEventDialog::refusal() const {
    // Checked in order; only the first refusal is shown.
    if (chapters_.isEmpty()) return std::pair{QStringLiteral("缺少章節"), QStringLiteral("請先建立至少一個章節。")};
    const auto blank = [](const QString& value) { return text::trimmed(value).isEmpty(); };
    if (blank(actor_edit->text()) && story_event_needs_actor(type_combo->currentData().toString()))
        return std::pair{QStringLiteral("缺少人物"), QStringLiteral("請填寫這個事件的主要人物。")};
    // Any one of object, location, content or evidence is enough; action, recipient and time alone
    // are not.
    if (blank(object_edit->text()) && blank(location_edit->text()) && blank(content_edit->toPlainText()) &&
        blank(evidence_edit->toPlainText()))
        return std::pair{QStringLiteral("缺少內容"), QStringLiteral("請至少填寫物件、地點、內容或正文證據。")};
    return std::nullopt;
}

void StoryEventDialog::try_accept() {
    if (const auto refused = refusal()) {
        prompter().information(this, refused->first, refused->second);
        return;
    }
    // Without a save callback the form just accepts. A callback that returns false keeps the form
    // open with the input intact.
    if (save && !save(result_event())) return;
    accept();
}

StoryEvent StoryEventDialog::result_event() const {
    StoryEvent::Fields f;
    if (event_) {
        f = event_->fields();
    } else {
        f.event_id = new_event_id_;
    }
    const QString now = utc_now_iso();
    // A correction keeps its created_at, while approved_at and updated_at become now for both
    // kinds, so a correction counts as freshly approved.
    if (!event_) f.created_at = now;
    // currentIndex is -1 on an empty combo; the size check keeps the index inside chapters_.
    const int chapter = std::max(0, chapter_combo->currentIndex());
    if (chapter < chapters_.size()) {
        f.chapter_id = chapters_[chapter].chapter_id;
        f.chapter_title = chapters_[chapter].title;
    }
    f.sequence = sequence_spin->value();
    f.event_type = type_combo->currentData().toString();
    f.actor_name = text::trimmed(actor_edit->text());
    f.action = text::trimmed(action_edit->text());
    f.recipient_name = text::trimmed(recipient_edit->text());
    f.location_name = text::trimmed(location_edit->text());
    f.time_text = text::trimmed(time_edit->text());
    f.content = text::trimmed(content_edit->toPlainText());
    f.evidence = text::trimmed(evidence_edit->toPlainText());
    f.review_note = text::trimmed(note_edit->text());
    f.object_name = text::trimmed(object_edit->text());
    // target_name mirrors object_name, so readers of either see the same value.
    f.target_name = f.object_name;
    f.target_category = chosen_category();
    // Falls back to the first entry when nothing is chosen; at() depends on the combo holding
    // exactly CONFIDENCES.
    const Confidence& confidence = CONFIDENCES.at(std::max(0, confidence_combo->currentIndex()));
    f.confidence = confidence.label;
    f.confidence_score = confidence.score;
    f.reason = QStringLiteral("作者手動建立或修正");
    f.source = QStringLiteral("作者手動修正");
    // Approved whatever the event was before, with the manual reason and source. The constructor
    // keeps this approved_at because it is already set.
    f.status = StoryEvent::APPROVED;
    f.approved_at = now;
    f.updated_at = now;
    return StoryEvent(std::move(f));
}

#include "moc_story_event_dialog.cpp"
