/*
 * Drives the new-book conception dialog through its public widgets and checks what the user sees.
 * A scripted provider stands in for the AI and a scripted prompter records every message box and
 * question and supplies the yes/no answers. A held answer keeps the dialog busy until
 * `provider->release()`, so the in-flight state can be inspected before `finish()` waits for the
 * work to end. Each test then reads the form fields, status label, preview, tab index and `plan()`
 * to see what generating, applying, accepting or cancelling did.
 */
#include "app/books/conception/book_conception_ai_engine.h"
#include "app/books/conception/book_conception_dialog.h"
#include "app/books/conception/book_conception_service.h"
#include "app/books/conception/book_conception_worker.h"
#include "app/ui/novel_genre_combo_box.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/scripted_provider.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>

namespace {

// A reply covering every category. `characters` is an empty array, so applying it empties the
// characters box. The second outline row has only a title, so its form row is just that title with
// no bars after it.
const QString FULL_ANSWER = QStringLiteral(R"({
  "basic": {"genre": "月光奇譚", "target_reader": "青少年", "premise": "少年尋找失蹤的姐姐", "theme": "記憶"},
  "plot": {"core_conflict": "月城吞噬記憶", "opening": "收容所的夜", "climax": "月蝕之戰", "ending": "重逢"},
  "characters": [],
  "items": [{"name": "月痕劍", "type": "兵器", "owner": "林夜"}],
  "factions": [{"name": "守夜會", "leader": "林夜", "members": ["白霜", "林夜"]}],
  "locations": [{"name": "月城", "terrain": "高原"}],
  "outline": [{"title": "第一章 月光下的少年", "purpose": "介紹主角", "conflict": "", "outcome": "月痕發亮"}, {"title": "第二章"}]
})");

class BookConceptionDialogTest : public ::testing::Test {
protected:
    // Drops the questions so that counts cover only the information and warning boxes; the apply
    // confirmations are questions and never appear here.
    QList<ScriptedPrompter::Shown> boxes() const {
        QList<ScriptedPrompter::Shown> out;
        for (const auto& shown : prompts.shown)
            if (shown.kind != "question") out << shown;
        return out;
    }
    // Polls until the dialog reports it is idle. It returns false if the wait gives up, which is
    // why callers ASSERT on it.
    bool finish(BookConceptionDialog& dialog) { return testenv::wait_until([&] { return !dialog.is_busy(); }); }

    // Every box and question the dialog raises is appended to `shown`; `answers` is consumed in
    // order by questions.
    ScriptedPrompter prompts;
    // Declared after `prompts`, so it is built after it and torn down before it; it routes the
    // dialog's prompts to `prompts` for the fixture's lifetime.
    ScopedPrompter scope{prompts};
    // Shared with each dialog built from it, so the test can queue answers and read `calls()`
    // while the dialog uses the same provider.
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
};

}  // namespace

TEST_F(BookConceptionDialogTest, StartsOnItsFirstTabWithEveryCategoryTicked) {
    BookConceptionDialog dialog(provider);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("新書建立前構思"));
    EXPECT_EQ(dialog.size(), QSize(920, 720));
    QStringList tabs;
    for (int i = 0; i < dialog.tabs->count(); ++i) tabs << dialog.tabs->tabText(i);
    EXPECT_EQ(tabs, (QStringList{QStringLiteral("AI 輔助構思"), QStringLiteral("基本構思"), QStringLiteral("人物"),
                                 QStringLiteral("劇情"), QStringLiteral("物品／勢力／地區"), QStringLiteral("章節大綱")}));
    EXPECT_EQ(dialog.tabs->currentIndex(), 0);
    QStringList labels;
    for (QCheckBox* check : dialog.ai_category_checks) {
        labels << check->text();
        EXPECT_TRUE(check->isChecked());
    }
    EXPECT_EQ(labels, (QStringList{QStringLiteral("基本概念"), QStringLiteral("劇情走向"), QStringLiteral("人物"), QStringLiteral("物品"),
                                   QStringLiteral("勢力"), QStringLiteral("地區"), QStringLiteral("章節大綱")}));
    EXPECT_TRUE(dialog.generate_button->isEnabled());
    EXPECT_FALSE(dialog.apply_button->isEnabled());
    EXPECT_EQ(dialog.ai_status_label->text(), QStringLiteral("AI 只會產生預覽；按「確認套用到構思」後才會填入各分類。"));
    EXPECT_EQ(dialog.ai_status_label->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.accept_button->text(), QStringLiteral("確認並建立新書"));
    EXPECT_FALSE(dialog.ai_proposal.has_value());

    // Built without a provider, the dialog disables generation, and even a direct call returns
    // without raising any box.
    BookConceptionDialog without_ai;
    EXPECT_FALSE(without_ai.generate_button->isEnabled());
    EXPECT_EQ(without_ai.ai_status_label->text(), QStringLiteral("目前沒有可用的 AI；仍可手動完成各項構思。"));
    without_ai.generate_ai_proposal();
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(BookConceptionDialogTest, TheAIProposalIsPreviewedAndOnlyAConfirmedApplyFillsTheForm) {
    BookConceptionDialog dialog(provider);
    dialog.show();
    // The padding and trailing newline show up trimmed in the prompt below, while the name field
    // itself keeps its padding until `plan()` trims it.
    dialog.name_edit->setText(QStringLiteral("  月城之書 "));
    dialog.premise_edit->setPlainText(QStringLiteral("少年尋姐\n"));
    dialog.characters_edit->setPlainText(QStringLiteral("舊人物｜配角"));
    dialog.factions_edit->setPlainText(QStringLiteral("舊勢力"));
    // A held answer is not delivered until `release()`, which keeps the dialog busy for the checks
    // that follow.
    provider->add(ScriptedProvider::held_answer(FULL_ANSWER));

    dialog.generate_button->click();
    ASSERT_TRUE(dialog.is_busy());
    EXPECT_FALSE(dialog.generate_button->isEnabled());
    EXPECT_FALSE(dialog.button_box->isEnabled());
    // Only generation and the dialog's own buttons are locked; the form stays editable while the
    // AI works.
    EXPECT_TRUE(dialog.name_edit->isEnabled());
    EXPECT_EQ(dialog.ai_status_label->text(), QStringLiteral("AI 正在產生構思提案..."));
    EXPECT_EQ(dialog.preview_edit->toPlainText(), QStringLiteral("AI 正在整理劇情與各項資料，請稍候..."));
    // Neither this click nor the direct call that follows starts a second request: after release,
    // `calls()` still holds exactly one.
    dialog.generate_button->click();  // refused while the first runs (the button is disabled, the call ignored)
    dialog.generate_ai_proposal();

    // Escape while the AI works: told to wait, and the dialog stays.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // The Escape key raises one information box. The `close()` below raises a second one, which is
    // why `shown` later holds two boxes before the questions.
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].kind, QStringLiteral("information"));
    EXPECT_EQ(boxes()[0].title, QStringLiteral("AI 正在構思"));
    EXPECT_EQ(boxes()[0].text, QStringLiteral("請等待 AI 構思完成後再關閉視窗。"));
    EXPECT_TRUE(dialog.isVisible());
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());

    provider->release();
    ASSERT_TRUE(finish(dialog));
    ASSERT_EQ(provider->calls().size(), 1);
    // No idea typed: the name, premise and theme that are filled stand in for it.
    EXPECT_TRUE(provider->calls()[0].prompt.endsWith(QStringLiteral("【故事想法】\n月城之書\n少年尋姐\n")));
    ASSERT_TRUE(dialog.ai_proposal.has_value());
    EXPECT_EQ(dialog.preview_edit->toPlainText(), dialog.ai_proposal->preview_text());
    EXPECT_TRUE(dialog.apply_button->isEnabled());
    EXPECT_TRUE(dialog.generate_button->isEnabled());
    EXPECT_TRUE(dialog.button_box->isEnabled());
    EXPECT_EQ(dialog.ai_status_label->text(), QStringLiteral("AI 提案已完成，尚未套用到新書構思。"));
    EXPECT_EQ(dialog.characters_edit->toPlainText(), QStringLiteral("舊人物｜配角"));  // nothing applied yet

    // Unticking a category afterwards does not keep the proposal from filling it.
    dialog.ai_category_checks[2]->setChecked(false);
    // The first confirmation is answered no, so the form must stay as it was.
    prompts.answers << false;
    dialog.apply_button->click();
    EXPECT_EQ(dialog.characters_edit->toPlainText(), QStringLiteral("舊人物｜配角"));
    prompts.answers << true;
    dialog.apply_button->click();
    ASSERT_EQ(prompts.shown.size(), 4);  // the two boxes of the refused closes, then the two questions
    EXPECT_EQ(prompts.shown[3].title, QStringLiteral("確認套用 AI 構思"));
    EXPECT_EQ(prompts.shown[3].text, QStringLiteral("確定把預覽中的 AI 構思填入已勾選的分類嗎？\n\n"
                                                    "對應欄位原本已有的內容會被提案取代；建立新書前仍可繼續修改。"));
    // The proposal carries no book name, so the name field keeps its padded text; `plan()` trims
    // it further down.
    EXPECT_EQ(dialog.name_edit->text(), QStringLiteral("  月城之書 "));
    // The proposed genre matches no built-in entry, so the combo keeps index 0 and shows the typed
    // text.
    EXPECT_EQ(dialog.genre_combo->currentIndex(), 0);  // no built-in genre: typed text
    EXPECT_EQ(dialog.genre_combo->text(), QStringLiteral("月光奇譚"));
    EXPECT_EQ(dialog.target_reader_edit->text(), QStringLiteral("青少年"));
    EXPECT_EQ(dialog.theme_edit->text(), QStringLiteral("記憶"));
    EXPECT_EQ(dialog.premise_edit->toPlainText(), QStringLiteral("少年尋找失蹤的姐姐"));
    EXPECT_EQ(dialog.core_conflict_edit->toPlainText(), QStringLiteral("月城吞噬記憶"));
    EXPECT_EQ(dialog.ending_edit->toPlainText(), QStringLiteral("重逢"));
    EXPECT_EQ(dialog.characters_edit->toPlainText(), QString());  // asked for, none came: emptied
    EXPECT_EQ(dialog.items_edit->toPlainText(), QStringLiteral("月痕劍｜兵器｜林夜"));
    // Rows keep every column position, and missing fields stay as empty slots between bars. The
    // faction members are joined with 、 and the location has an empty second slot before the
    // terrain.
    EXPECT_EQ(dialog.factions_edit->toPlainText(), QStringLiteral("守夜會｜林夜｜｜｜白霜、林夜"));
    EXPECT_EQ(dialog.locations_edit->toPlainText(), QStringLiteral("月城｜｜高原"));
    EXPECT_EQ(dialog.outline_edit->toPlainText(), QStringLiteral("第一章 月光下的少年｜介紹主角｜｜月痕發亮\n第二章"));
    EXPECT_EQ(dialog.ai_status_label->text(), QStringLiteral("AI 構思已套用；請到各分類檢查，確認後再建立新書。"));
    // Applying moves the user to the basic-conception tab.
    EXPECT_EQ(dialog.tabs->currentIndex(), 1);
    EXPECT_TRUE(dialog.apply_button->isEnabled());  // the proposal stays

    // The applied form passes the dialog's own checks.
    dialog.accept_button->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.plan().book_name(), QStringLiteral("月城之書"));
}

TEST_F(BookConceptionDialogTest, ANewRequestDropsTheLastProposalAndFailuresLeaveTheFormAlone) {
    BookConceptionDialog dialog(provider);
    dialog.idea_edit->setPlainText(QStringLiteral("  少年在月城尋找姐姐  "));
    // Only the basic (index 0) and outline (index 6) categories stay ticked; `categories()`
    // returns their keys in that order.
    for (int i = 0; i < dialog.ai_category_checks.size(); ++i) dialog.ai_category_checks[i]->setChecked(i == 6 || i == 0);
    provider->add(ScriptedProvider::answer(QStringLiteral(R"({"outline": [{"title": "第一章"}]})")));
    dialog.generate_button->click();
    ASSERT_TRUE(finish(dialog));
    ASSERT_TRUE(dialog.ai_proposal.has_value());
    EXPECT_EQ(dialog.ai_proposal->categories(), (QStringList{QStringLiteral("basic"), QStringLiteral("outline")}));
    // A typed idea is trimmed and used on its own, in place of the name and premise.
    EXPECT_TRUE(provider->calls()[0].prompt.endsWith(QStringLiteral("【故事想法】\n少年在月城尋找姐姐\n")));

    dialog.outline_edit->setPlainText(QStringLiteral("作者自己的大綱"));
    // The first reply is held and is not JSON. A second unusable reply is queued behind it for the
    // follow-up request that the failure text below refers to.
    provider->add(ScriptedProvider::held_answer(QStringLiteral("不是 JSON")));
    provider->add(ScriptedProvider::answer(QStringLiteral("<b>也不是</b>")));
    dialog.generate_button->click();
    // Starting a new request drops the previous proposal at once, before any answer arrives, so
    // apply is disabled straight away.
    EXPECT_FALSE(dialog.ai_proposal.has_value());
    EXPECT_FALSE(dialog.apply_button->isEnabled());
    provider->release();
    ASSERT_TRUE(finish(dialog));
    EXPECT_EQ(dialog.preview_edit->toPlainText(),
              QStringLiteral("AI 構思失敗：\nAI 構思回傳格式經自動修復後仍無法使用；原本的新書資料沒有變更，請重試。"));
    EXPECT_EQ(dialog.ai_status_label->text(), QStringLiteral("AI 構思失敗，原本內容沒有變更。"));
    EXPECT_FALSE(dialog.apply_button->isEnabled());
    EXPECT_EQ(dialog.outline_edit->toPlainText(), QStringLiteral("作者自己的大綱"));
    // A failed generation is reported only in the preview and the status label, never in a box.
    EXPECT_TRUE(boxes().isEmpty());

    // Nothing to ask about, or nothing to ask for: told so, and no call is made.
    const int calls = int(provider->calls().size());
    // With no idea, and no name or premise filled in this dialog, generating raises the first box.
    dialog.idea_edit->clear();
    dialog.generate_button->click();
    dialog.idea_edit->setPlainText(QStringLiteral("想法"));
    // With the idea present but every category unticked, generating raises the second box.
    for (QCheckBox* check : dialog.ai_category_checks) check->setChecked(false);
    dialog.generate_button->click();
    ASSERT_EQ(boxes().size(), 2);
    EXPECT_EQ(boxes()[0].title, QStringLiteral("尚未輸入故事想法"));
    EXPECT_EQ(boxes()[0].text, QStringLiteral("請先輸入一句故事想法，或先填寫書名與核心概念。"));
    EXPECT_EQ(boxes()[1].title, QStringLiteral("尚未選擇"));
    EXPECT_EQ(boxes()[1].text, QStringLiteral("請至少勾選一種構思分類。"));
    EXPECT_EQ(provider->calls().size(), calls);
    EXPECT_FALSE(dialog.is_busy());
}

TEST_F(BookConceptionDialogTest, AcceptingChecksTheNameAndEveryRowAndKeepsTheFormOnAFault) {
    BookConceptionDialog dialog;
    dialog.show();
    // Focus checks on the name field need the window to be active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // A reserved device name is refused. The dialog switches to the basic tab and focuses the name
    // field.
    dialog.name_edit->setText(QStringLiteral("CON"));
    // The third line has a bar but no name before it; the message counts lines from 1.
    dialog.characters_edit->setPlainText(QStringLiteral("林夜\n白霜\n｜無名"));
    dialog.accept_button->click();
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(boxes()[0].title, QStringLiteral("新書名稱不正確"));
    EXPECT_EQ(boxes()[0].text, QStringLiteral("這是 Windows 保留名稱，請使用其他名稱。"));
    EXPECT_EQ(dialog.tabs->currentIndex(), 1);
    EXPECT_TRUE(dialog.name_edit->hasFocus());
    EXPECT_TRUE(dialog.isVisible());

    dialog.name_edit->setText(QStringLiteral("月城之書"));
    // Starting from tab 0 shows that the dialog itself moves to the characters tab that holds the
    // bad row.
    dialog.tabs->setCurrentIndex(0);
    dialog.accept_button->click();
    ASSERT_EQ(boxes().size(), 2);
    EXPECT_EQ(boxes()[1].title, QStringLiteral("構思內容需要調整"));
    EXPECT_EQ(boxes()[1].text, QStringLiteral("人物第 3 行缺少姓名。"));
    EXPECT_EQ(dialog.tabs->currentIndex(), 2);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.characters_edit->toPlainText(), QStringLiteral("林夜\n白霜\n｜無名"));

    dialog.characters_edit->setPlainText(QStringLiteral("林夜\n白霜\n"));
    // `First` and `first` collide regardless of letter case, and the message names the later
    // spelling.
    dialog.outline_edit->setPlainText(QStringLiteral("第一章\nFirst\nfirst"));
    dialog.accept_button->click();
    ASSERT_EQ(boxes().size(), 3);
    EXPECT_EQ(boxes()[2].text, QStringLiteral("大綱章節名稱重複：first"));
    EXPECT_EQ(dialog.tabs->currentIndex(), 5);

    // Here the plan trims the genre and the ending, but the row texts come through exactly as
    // typed, padding and trailing newline included.
    dialog.outline_edit->setPlainText(QStringLiteral(" 第一章｜開場 \n"));
    dialog.genre_combo->setText(QStringLiteral(" 奇幻 "));
    dialog.ending_edit->setPlainText(QStringLiteral("\n重逢\n"));
    dialog.accept_button->click();
    // Still three boxes: this accept raised nothing new.
    EXPECT_EQ(boxes().size(), 3);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const BookConceptionPlan plan = dialog.plan();
    EXPECT_EQ(plan.genre(), QStringLiteral("奇幻"));
    EXPECT_EQ(plan.ending(), QStringLiteral("重逢"));
    EXPECT_EQ(plan.characters_text(), QStringLiteral("林夜\n白霜\n"));
    EXPECT_EQ(plan.outline_text(), QStringLiteral(" 第一章｜開場 \n"));

    BookConceptionDialog cancelled;
    cancelled.show();
    cancelled.cancel_button->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_FALSE(cancelled.isVisible());
}

TEST_F(BookConceptionDialogTest, AppliedRowsReadBackFromTheFormAsTheRowsPreviewed) {
    // Whatever breaks a line in the form's boxes (line and paragraph separators, a text document's
    // frame marks) or splits a field must not make more rows or shift fields once applied.
    const ordered_json answer = {
        {"characters", ordered_json::array({{{"name", "林\u2029夜"}, {"role", "主角\uFDD0領袖"}, {"goals", "尋姐|復仇"}},
                                            {{"name", "白霜\uFDD1"}, {"personality", "冷\u2028靜"}, {"relationships", "林夜｜同伴"}}})},
        {"outline", ordered_json::array({{{"title", "第一章\r\n序"}, {"purpose", "開場｜相遇"}}})}};
    BookConceptionDialog dialog(provider);
    // The proposal is set straight from `normalize` without any provider call, so the apply button
    // has to be enabled by hand.
    dialog.ai_proposal = BookConceptionAIEngine::normalize(answer, {QStringLiteral("characters"), QStringLiteral("outline")});
    prompts.answers << true;
    dialog.apply_button->setEnabled(true);
    dialog.apply_button->click();

    QStringList previewed;
    // The preview's rows are its lines minus the 【…】 section headings and the blank lines.
    for (const QString& line : dialog.ai_proposal->preview_text().split(QLatin1Char('\n')))
        if (!line.startsWith(QStringLiteral("【")) && !line.isEmpty()) previewed << line;
    // In the preview, line and paragraph separators and CR LF became spaces and the noncharacters
    // were dropped. A bar inside a field that is not the row's last became ／, while the
    // relationships field, the last column, kept its bar.
    EXPECT_EQ(previewed, (QStringList{QStringLiteral("林 夜｜主角 領袖｜｜尋姐／復仇"), QStringLiteral("白霜｜｜冷 靜｜｜｜林夜｜同伴"),
                                      QStringLiteral("第一章 序｜開場／相遇")}));
    // Reading the form back gives the same two rows. The relationships field's inner bar now
    // splits into surplus parts, which are rejoined with an ASCII bar.
    const QList<Character> characters = BookConceptionService::parse_characters(dialog.plan().characters_text());
    ASSERT_EQ(characters.size(), 2);
    EXPECT_EQ(characters[0].name, QStringLiteral("林 夜"));
    EXPECT_EQ(characters[0].role, QStringLiteral("主角 領袖"));
    EXPECT_EQ(characters[0].goals, QStringLiteral("尋姐／復仇"));
    EXPECT_EQ(characters[1].name, QStringLiteral("白霜"));
    EXPECT_EQ(characters[1].personality, QStringLiteral("冷 靜"));
    EXPECT_EQ(characters[1].relationships, QStringLiteral("林夜|同伴"));
    const QList<ConceptionRow> outline = BookConceptionService::parse_outline(dialog.plan().outline_text());
    ASSERT_EQ(outline.size(), 1);
    EXPECT_EQ(outline[0].name(), QStringLiteral("第一章 序"));
    EXPECT_EQ(outline[0].value(QStringLiteral("purpose")), QStringLiteral("開場／相遇"));
}
