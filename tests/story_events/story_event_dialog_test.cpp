/*
 * Tests StoryEventDialog, the form that creates a story event or corrects a stored one by hand.
 * The dialog takes the book's chapter list and, when correcting, the stored event. result_event
 * turns the form into an event. The save button validates the form, shows one information prompt
 * on a refusal, and otherwise calls the save callback and accepts. The cases cover which fields
 * each event type needs, the trimming and defaults of a new event, how a correction keeps fields
 * the form does not show while re-approving the event, and the fallbacks for a chapter or
 * confidence missing from the menus.
 */
#include "app/story_events/story_event_dialog.h"
#include "tests/common/qstring_printer.h"
#include "tests/story_events/story_event_fixtures.h"
#include "tests/support/scripted_prompter.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

namespace {

// Two chapters, c1 and c2. The chapter combo labels each one by its position and title, as the
// new-event test reads for the second entry.
const QList<StoryEventChapter> DIALOG_CHAPTERS = {{"c1", QStringLiteral("序章")}, {"c2", QStringLiteral("入門")}};

// The type combo keeps each type's key as item data, so findData selects by key rather than by the
// visible label. An unknown key gives -1, which leaves no type selected.
void choose_type(StoryEventDialog& dialog, const QString& key) {
    dialog.type_combo->setCurrentIndex(dialog.type_combo->findData(key));
}

TEST(StoryEventDialogTest, SavingRefusesAnIncompleteEvent) {
    struct Case {
        const char* what;
        bool chapters;
        QString type;
        QString actor;
        QString object, location, content, evidence;
        QString title;  // of the refusal; empty when the form is accepted
        QString text;
    };
    const QString no_person = QStringLiteral("請填寫這個事件的主要人物。");
    const QString no_content = QStringLiteral("請至少填寫物件、地點、內容或正文證據。");
    // The cases pin the rules. A chapter must exist. A person is needed except for the information
    // and relationship types. A name of only spaces, including ideographic ones, counts as
    // missing. At least one of object, location, content or evidence must be non-blank, and a lone
    // space in object does not count.
    const QList<Case> cases = {
        {"no chapter", false, "dialogue", QStringLiteral("林青"), QStringLiteral("劍"), {}, {}, {},
         QStringLiteral("缺少章節"), QStringLiteral("請先建立至少一個章節。")},
        {"no person", true, "item_gain", {}, QStringLiteral("劍"), {}, {}, {}, QStringLiteral("缺少人物"), no_person},
        {"a blank person", true, "dialogue", QStringLiteral(" \u3000"), {}, {}, QStringLiteral("說話"), {},
         QStringLiteral("缺少人物"), no_person},
        {"information needs no person", true, "information", {}, {}, {}, QStringLiteral("得知身世"), {}, {}, {}},
        {"relationship needs no person", true, "relationship", {}, {}, QStringLiteral("山門"), {}, {}, {}, {}},
        {"a person and nothing else", true, "dialogue", QStringLiteral("林青"), QStringLiteral(" "), {}, {}, {},
         QStringLiteral("缺少內容"), no_content},
        {"the evidence alone is enough", true, "dialogue", QStringLiteral("林青"), {}, {}, {},
         QStringLiteral("「走吧。」"), {}, {}},
        {"the place alone is enough", true, "location", QStringLiteral("林青"), {}, QStringLiteral("山門"), {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPrompter prompts;
        ScopedPrompter scope(prompts);
        // With no chapters, the dialog is built on an empty list, which is the only setup that
        // reaches the missing-chapter refusal.
        StoryEventDialog dialog(c.chapters ? DIALOG_CHAPTERS : QList<StoryEventChapter>{});
        int saved = 0;
        // The callback counts its calls and always reports success, so saved shows whether
        // validation let the form through.
        dialog.save = [&](const StoryEvent&) { return ++saved > 0; };
        choose_type(dialog, c.type);
        dialog.actor_edit->setText(c.actor);
        dialog.object_edit->setText(c.object);
        dialog.location_edit->setText(c.location);
        dialog.content_edit->setPlainText(c.content);
        dialog.evidence_edit->setPlainText(c.evidence);
        dialog.save_button->click();
        if (c.title.isEmpty()) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(saved, 1);
            EXPECT_TRUE(prompts.shown.isEmpty());
        } else {
            EXPECT_NE(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(saved, 0);
            ASSERT_EQ(prompts.shown.size(), 1);
            // Each refusal in this table is shown as an information prompt.
            EXPECT_EQ(prompts.shown[0].kind, QStringLiteral("information"));
            EXPECT_EQ(prompts.shown[0].title, c.title);
            EXPECT_EQ(prompts.shown[0].text, c.text);
        }
    }
}

// A new event starts on the first chapter at sequence 0, with the first type, no category and high
// confidence. The result is the trimmed form, marked approved as the author's own entry.
TEST(StoryEventDialogTest, ANewEventIsTheAuthorsApprovedEventOfTheTrimmedForm) {
    StoryEventDialog dialog(DIALOG_CHAPTERS);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("新增正文事件"));
    EXPECT_EQ(dialog.chapter_combo->itemText(1), QStringLiteral("第 2 章｜入門"));
    EXPECT_EQ(dialog.chapter_combo->currentIndex(), 0);
    EXPECT_EQ(dialog.sequence_spin->value(), 0);
    EXPECT_EQ(dialog.type_combo->currentText(), QStringLiteral("人物發言"));
    EXPECT_EQ(dialog.category_combo->currentText(), QStringLiteral("未指定"));
    EXPECT_EQ(dialog.confidence_combo->currentText(), QStringLiteral("高"));

    dialog.chapter_combo->setCurrentIndex(1);
    dialog.sequence_spin->setValue(12);
    choose_type(dialog, "item_transfer");
    // Leading and trailing spaces here, and the ideographic space before the object, are all
    // removed in the result.
    dialog.actor_edit->setText(QStringLiteral(" 林青 "));
    dialog.action_edit->setText(QStringLiteral("交給"));
    dialog.object_edit->setText(QStringLiteral("\u3000玉佩"));
    dialog.recipient_edit->setText(QStringLiteral("白霜"));
    // The category is chosen by its visible label but stored by its key, "item".
    dialog.category_combo->setCurrentIndex(dialog.category_combo->findText(QStringLiteral("物品")));
    dialog.location_edit->setText(QStringLiteral("山門"));
    dialog.time_edit->setText(QStringLiteral("黃昏"));
    dialog.content_edit->setPlainText(QStringLiteral("交出信物\n"));
    dialog.evidence_edit->setPlainText(QStringLiteral("他把玉佩交給白霜。"));
    // Index 2 is the low confidence level. The result stores its label together with the score 45
    // that the dialog attaches to that level.
    dialog.confidence_combo->setCurrentIndex(2);
    dialog.note_edit->setText(QStringLiteral("補記"));

    const StoryEvent event = dialog.result_event();
    EXPECT_EQ(event.chapter_id(), "c2");
    EXPECT_EQ(event.chapter_title(), QStringLiteral("入門"));
    EXPECT_EQ(event.sequence(), 12);
    EXPECT_EQ(event.event_type(), "item_transfer");
    EXPECT_EQ(event.actor_name(), QStringLiteral("林青"));
    EXPECT_EQ(event.action(), QStringLiteral("交給"));
    EXPECT_EQ(event.object_name(), QStringLiteral("玉佩"));
    // For this event, target_name is filled from the object field, so the object appears twice in
    // the result.
    EXPECT_EQ(event.target_name(), QStringLiteral("玉佩"));
    EXPECT_EQ(event.recipient_name(), QStringLiteral("白霜"));
    EXPECT_EQ(event.target_category(), "item");
    EXPECT_EQ(event.location_name(), QStringLiteral("山門"));
    EXPECT_EQ(event.time_text(), QStringLiteral("黃昏"));
    EXPECT_EQ(event.content(), QStringLiteral("交出信物"));
    EXPECT_EQ(event.evidence(), QStringLiteral("他把玉佩交給白霜。"));
    EXPECT_EQ(event.review_note(), QStringLiteral("補記"));
    EXPECT_EQ(event.confidence(), QStringLiteral("低"));
    EXPECT_EQ(event.confidence_score(), 45);
    // reason and source are fixed texts marking a manual entry. approved_at, created_at and
    // updated_at come from the same moment, so the checks below can compare them exactly.
    EXPECT_EQ(event.reason(), QStringLiteral("作者手動建立或修正"));
    EXPECT_EQ(event.source(), QStringLiteral("作者手動修正"));
    EXPECT_EQ(event.status(), StoryEvent::APPROVED);
    EXPECT_EQ(event.approved_at(), event.updated_at());
    EXPECT_EQ(event.created_at(), event.updated_at());
    // A hand-made event has no source hash.
    EXPECT_TRUE(event.source_hash().isEmpty());
    // The same new event however often the result is built.
    EXPECT_EQ(dialog.result_event().event_id(), event.event_id());
}

// A recognised event whose chapter was renamed since, of a recogniser's own type, a category
// outside the menu and a sequence beyond the box's usual range, rejected by the author before.
TEST(StoryEventDialogTest, ACorrectionKeepsWhatTheFormDoesNotShowAndIsApproved) {
    // The event starts from a rejected one at sequence 1234567. Fields the form shows (type,
    // category, confidence) are then set to values outside its menus, and fields it never shows
    // are filled in, so the test can check what survives a correction.
    StoryEvent::Fields f = story_events_test::event("e1", 1234567, StoryEvent::REJECTED).fields();
    f.chapter_id = "c2";
    f.chapter_title = QStringLiteral("舊題");
    // "move" is not among the menu's labels, and the combo shows the raw key.
    f.event_type = "move";
    f.target_name = QStringLiteral("古劍");
    f.target_category = "equipment";
    f.confidence = QStringLiteral("中");
    // The stored score 83 does not survive: saving at confidence "中" stores 70, the score the
    // dialog attaches to that level, just as the low level gave 45 in the new-event test.
    f.confidence_score = 83;
    f.source_hash = "abc";
    f.context_evidence = {QStringLiteral("前一句")};
    f.score_breakdown = {QStringLiteral("規則 +40")};
    f.actor_id = "character:p1";
    f.revoked_at = story_events_test::OLD_TIME;
    const StoryEvent stored(f);

    StoryEventDialog dialog(DIALOG_CHAPTERS, stored);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("手動更改正文事件"));
    // Index 1 is chapter c2, the stored event's chapter.
    EXPECT_EQ(dialog.chapter_combo->currentIndex(), 1);
    // The spin box shows 1234567 unchanged, so its maximum (MAX_SEQUENCE) is at least that.
    EXPECT_EQ(dialog.sequence_spin->value(), 1234567);
    EXPECT_EQ(dialog.type_combo->currentText(), "move");
    EXPECT_EQ(dialog.object_edit->text(), QStringLiteral("古劍"));
    EXPECT_EQ(dialog.category_combo->currentText(), "equipment");
    EXPECT_EQ(dialog.confidence_combo->currentText(), QStringLiteral("中"));
    EXPECT_EQ(dialog.content_edit->toPlainText(), QStringLiteral("拔劍"));

    const StoryEvent saved = dialog.result_event();
    // The expected event is the stored one with only the dialog's changes. The chapter title is
    // refreshed from the current list, the object is copied from the target, the score comes from
    // the level, and reason, source, status and times are reset for a manual approval. The
    // sequence, source_hash, evidence lists, actor_id and revoked_at stay as stored.
    StoryEvent::Fields expected = f;
    expected.chapter_title = QStringLiteral("入門");
    expected.object_name = QStringLiteral("古劍");
    expected.confidence_score = 70;
    expected.reason = QStringLiteral("作者手動建立或修正");
    expected.source = QStringLiteral("作者手動修正");
    expected.status = StoryEvent::APPROVED;
    // approved_at and updated_at hold the current time, so they are taken from the result itself.
    expected.approved_at = saved.approved_at();
    expected.updated_at = saved.updated_at();
    EXPECT_EQ(saved.fields(), expected);
    EXPECT_NE(saved.updated_at(), story_events_test::OLD_TIME);

    // Choosing from the menu stores the key; other text is stored trimmed.
    const QList<QPair<QString, QString>> categories = {
        {QStringLiteral("未指定"), QString()}, {QStringLiteral("人物"), "character"}, {QStringLiteral(" 法寶 "), QStringLiteral("法寶")}};
    // With setEditText, the "未指定" label maps to an empty category and a menu label maps to its
    // key. Any other text is stored trimmed.
    for (const auto& [shown, key] : categories) {
        dialog.category_combo->setEditText(shown);
        EXPECT_EQ(dialog.result_event().target_category(), key) << shown.toStdString();
    }
}

// The stored chapter "gone" is not in the list, so the combo falls back to the first chapter and
// the result moves the event to c1. The unknown confidence "不明" falls back to high, and the known
// type item_gain shows its label.
TEST(StoryEventDialogTest, AnEventOfAChapterThatIsGoneOpensOnTheFirstChapter) {
    StoryEvent::Fields f = story_events_test::event("e1").fields();
    f.chapter_id = "gone";
    f.confidence = QStringLiteral("不明");
    StoryEventDialog dialog(DIALOG_CHAPTERS, StoryEvent(f));
    EXPECT_EQ(dialog.chapter_combo->currentIndex(), 0);
    EXPECT_EQ(dialog.type_combo->currentText(), QStringLiteral("取得物品"));
    // The type menu holds 11 types.
    EXPECT_EQ(dialog.type_combo->count(), 11);
    EXPECT_EQ(dialog.sequence_spin->maximum(), StoryEventDialog::MAX_SEQUENCE);
    EXPECT_EQ(dialog.confidence_combo->currentText(), QStringLiteral("高"));
    EXPECT_EQ(dialog.result_event().chapter_id(), "c1");
}

}  // namespace
