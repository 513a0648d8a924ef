/*
 * Checks how the chapter panel displays the text being written: font family and size, line
 * spacing, editor width, the collapsible display controls and focus mode. Each test opens the
 * panel on a two-chapter book whose first chapter runs to 300 lines, so there is enough text to
 * scroll and to measure its laid-out height. The setters are checked for clamping and for keeping
 * their controls in step. The controls are checked to send one signal each, while applying stored
 * preferences sends none. Line spacing is checked to stay display only: no pending edit, no undo
 * step, no save and no draft.
 */
#include "tests/chapter_desk/chapter_panel_fixture.h"

#include "app/chapters/desk/chapter_desk_session.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFontComboBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

namespace {

// The proportional line heights of the content's blocks, each once.
QSet<int> line_heights(const QTextEdit* editor) {
    // A block without a proportional height counts as 0. A chapter with no spacing applied
    // therefore yields {0}, and a chapter with one spacing applied throughout yields a single
    // value such as {180}.
    QSet<int> heights;
    for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        // The line height is a qreal, so it is rounded: a spacing of 135 reads back as 135, not
        // 134.999.
        heights.insert(format.lineHeightType() == QTextBlockFormat::ProportionalHeight ? qRound(format.lineHeight()) : 0);
    }
    return heights;
}

}  // namespace

// Chapter 1 is long enough to scroll, and chapter 2 ("一\n二") is a short second chapter to switch
// to.
class WritingDisplayTest : public ChapterPanelTest {
public:
    void SetUp() override {
        QString text;
        for (int i = 1; i <= 300; ++i) text += QStringLiteral("第%1行，霧從港口漫上來。\n").arg(i);
        write_book({chapter(1, QStringLiteral("長章"), text), chapter(2, QStringLiteral("短章"), QStringLiteral("一\n二"))});
        open_panel();
    }
    QSpinBox* size_box() const { return find<QSpinBox>("font_size_box"); }
    QSpinBox* spacing_box() const { return find<QSpinBox>("line_spacing_box"); }
    QComboBox* width_box() const { return find<QComboBox>("editor_width_box"); }
};

TEST_F(WritingDisplayTest, StartsWithFirstValuesAndNoSpacingOrWidthInForce) {
    // The spacing box starts at 130, yet no block carries that spacing and the width is uncapped.
    // The first values are shown but not put in force until something sets them.
    EXPECT_EQ(size_box()->value(), 15);
    EXPECT_EQ(size_box()->suffix(), QStringLiteral(" pt"));
    EXPECT_EQ(spacing_box()->value(), 130);
    EXPECT_EQ(spacing_box()->singleStep(), 10);
    EXPECT_EQ(width_box()->currentText(), QStringLiteral("自動延伸"));
    EXPECT_EQ(width_box()->count(), 4);
    EXPECT_TRUE(find<QWidget>("display_controls_group")->isHidden());
    EXPECT_EQ(line_heights(content()), QSet<int>{0});
    EXPECT_EQ(content()->maximumWidth(), QWIDGETSIZE_MAX);
}

TEST_F(WritingDisplayTest, SettersClampAndShowTheAppliedValues) {
    const struct {
        int asked, applied;
    } sizes[] = {{40, 32}, {3, 10}, {20, 20}, {10, 10}, {32, 32}};
    for (const auto& c : sizes) {
        EXPECT_EQ(panel->set_writing_font_size(c.asked), c.applied) << c.asked;
        EXPECT_EQ(size_box()->value(), c.applied);
        EXPECT_EQ(content()->font().pointSize(), c.applied);
    }
    const struct {
        int asked, applied;
    } spacings[] = {{135, 135}, {90, 100}, {400, 220}, {100, 100}, {220, 220}};
    for (const auto& c : spacings) {
        EXPECT_EQ(panel->set_writing_line_spacing(c.asked), c.applied) << c.asked;
        EXPECT_EQ(spacing_box()->value(), c.applied);
        EXPECT_EQ(line_heights(content()), QSet<int>{c.applied});
    }
    const struct {
        QVariant asked;
        int applied;
        QString entry;
    } widths[] = {
        {800, 900, QStringLiteral("舒適 900")},   {720, 720, QStringLiteral("窄版 720")},
        {QVariant(), 0, QStringLiteral("自動延伸")}, {1100, 1100, QStringLiteral("寬版 1100")},
        {QString(), 0, QStringLiteral("自動延伸")},  {QStringLiteral("寬"), 900, QStringLiteral("舒適 900")},
        {QStringLiteral("720"), 720, QStringLiteral("窄版 720")}, {0, 0, QStringLiteral("自動延伸")},
    };
    // The width accepts ints and strings. A null variant, an empty string and 0 all mean
    // automatic. 800, which is no entry, lands on 900 rather than the nearer 720. The non-numeric
    // "寬" also gives 900, and the string "720" is parsed as 720.
    for (const auto& c : widths) {
        SCOPED_TRACE(c.asked.toString().toStdString());
        EXPECT_EQ(panel->set_writing_editor_width(c.asked), c.applied);
        EXPECT_EQ(width_box()->currentText(), c.entry);
        // Automatic width removes the cap entirely, so the editor may grow to QWIDGETSIZE_MAX.
        EXPECT_EQ(content()->maximumWidth(), c.applied == 0 ? QWIDGETSIZE_MAX : c.applied);
    }
    const QString app_family = QApplication::font().family();
    // A blank family falls back to the application font, and a padded one is trimmed before it is
    // applied.
    EXPECT_EQ(panel->set_writing_font_family(QStringLiteral("  ")), app_family);
    EXPECT_EQ(content()->font().family(), app_family);
    EXPECT_EQ(panel->set_writing_font_family(QStringLiteral(" Serif ")), QStringLiteral("Serif"));
    EXPECT_EQ(content()->font().family(), QStringLiteral("Serif"));
    EXPECT_EQ(content()->font().pointSize(), 32);  // the size is kept
    EXPECT_NE(summary()->font().pointSize(), 32);  // only the content editor takes it
}

TEST_F(WritingDisplayTest, PreferencesSendNothingWhileTheControlsSendOneSignalEach) {
    QSignalSpy family(panel.get(), &ChapterPanel::writing_font_family_changed);
    QSignalSpy size(panel.get(), &ChapterPanel::writing_font_size_changed);
    QSignalSpy spacing(panel.get(), &ChapterPanel::writing_line_spacing_changed);
    QSignalSpy width(panel.get(), &ChapterPanel::writing_editor_width_changed);
    QSignalSpy reset(panel.get(), &ChapterPanel::writing_preferences_reset_requested);
    // Applying stored preferences clamps like the setters (40 to 32, 800 to 900) but emits none of
    // the change signals.
    panel->set_writing_preferences(QStringLiteral("Serif"), 40, 135, 800);
    EXPECT_EQ(family.count() + size.count() + spacing.count() + width.count() + reset.count(), 0);
    EXPECT_EQ(size_box()->value(), 32);
    EXPECT_EQ(spacing_box()->value(), 135);
    EXPECT_EQ(width_box()->currentText(), QStringLiteral("舒適 900"));

    size_box()->setValue(21);
    spacing_box()->setValue(160);
    // Index 1 is the 720 entry, as the width signal's argument shows below.
    width_box()->setCurrentIndex(1);
    find<QPushButton>("reset_writing_preferences_button")->click();
    auto* fonts = find<QFontComboBox>("writing_font_box");
    ASSERT_GT(fonts->count(), 1);
    // Switching to whichever index is not current guarantees a real change, so the family signal
    // must fire.
    fonts->setCurrentIndex(fonts->currentIndex() == 0 ? 1 : 0);
    ASSERT_EQ(size.count(), 1);
    EXPECT_EQ(size[0][0].toInt(), 21);
    ASSERT_EQ(spacing.count(), 1);
    EXPECT_EQ(spacing[0][0].toInt(), 160);
    ASSERT_EQ(width.count(), 1);
    EXPECT_EQ(width[0][0].toInt(), 720);
    EXPECT_EQ(reset.count(), 1);
    ASSERT_EQ(family.count(), 1);
    EXPECT_EQ(family[0][0].toString(), fonts->currentFont().family());
    EXPECT_EQ(content()->font().family(), fonts->currentFont().family());
    // The reset button only sends its request; the panel leaves the size at 21 until the receiver
    // answers with new preferences.
    EXPECT_EQ(size_box()->value(), 21);  // reset alone changes nothing
}

TEST_F(WritingDisplayTest, FontButtonsStepTheSizeAndReportItEvenAtTheLimit) {
    QSignalSpy size(panel.get(), &ChapterPanel::writing_font_size_changed);
    // The larger button is clicked already at the 32 limit. It still emits 32, so a listener is
    // told the size even when the click changed nothing.
    panel->set_writing_font_size(32);
    find<QPushButton>("font_larger_button")->click();
    ASSERT_EQ(size.count(), 1);
    EXPECT_EQ(size[0][0].toInt(), 32);
    find<QPushButton>("font_smaller_button")->click();
    EXPECT_EQ(size[1][0].toInt(), 31);
    EXPECT_EQ(content()->font().pointSize(), 31);
}

TEST_F(WritingDisplayTest, SpacingIsNotAnEditAndKeepsTheCursorAndScrollPosition) {
    panel->resize(1000, 500);
    panel->show();
    QTextCursor cursor = content()->textCursor();
    cursor.setPosition(500);
    content()->setTextCursor(cursor);
    content()->verticalScrollBar()->setValue(40);
    const int scroll = content()->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);

    // The resize and show give a real 500-pixel viewport. The long chapter then has room to
    // scroll, and the scroll value set above survives.
    panel->set_writing_line_spacing(180, true);
    EXPECT_EQ(line_heights(content()), QSet<int>{180});
    EXPECT_FALSE(panel->has_pending_edit());
    EXPECT_FALSE(panel->autosave_timer->isActive());
    EXPECT_EQ(status(), QStringLiteral("已儲存"));
    EXPECT_EQ(content()->textCursor().position(), 500);
    // The cursor at 500 and the scroll offset are both restored after the blocks are reformatted.
    EXPECT_EQ(content()->verticalScrollBar()->value(), scroll);

    // A newly loaded chapter brings new blocks, which take the remembered spacing.
    list()->setCurrentRow(1);
    // Switching to row 1 loads chapter 2, whose new blocks must take the spacing of 180 already in
    // force.
    EXPECT_EQ(line_heights(content()), QSet<int>{180});
    EXPECT_FALSE(panel->has_pending_edit());
    type(QStringLiteral("三"));
    EXPECT_TRUE(panel->has_pending_edit());
}

// The spacing is display only: an Undo right after it must find nothing to take back, since taking
// the formatting back would count as an edit and be saved.
TEST_F(WritingDisplayTest, UndoAfterSpacingOrLoadingFindsNothingToTakeBack) {
    // Each case ends with the content showing a loaded chapter under some spacing. Undo must then
    // be unavailable, because undoing a format change would count as an edit and be saved.
    const struct {
        const char* name;
        std::function<void(ChapterPanel&)> run;
    } cases[] = {
        {"spacing changed on a loaded chapter", [](ChapterPanel& page) { page.set_writing_line_spacing(180, true); }},
        {"chapter loaded under a spacing",
         [this](ChapterPanel& page) {
             page.set_writing_line_spacing(160);
             list()->setCurrentRow(1);
         }},
        {"spacing set again by the preferences", [](ChapterPanel& page) {
             // The spacing stays at 140 while the size changes, so the second call applies the
             // same spacing again over the already formatted blocks.
             page.set_writing_preferences(QString(), 15, 140, 0);
             page.set_writing_preferences(QString(), 16, 140, 0);
         }},
    };
    // The bytes are taken once for all cases, and every case must leave the file exactly as it
    // was.
    const QByteArray before = stored_bytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy saved(panel.get(), &ChapterPanel::chapter_saved);
        c.run(*panel);
        const QString text = content()->toPlainText();
        EXPECT_FALSE(content()->document()->isUndoAvailable());
        content()->undo();
        EXPECT_EQ(content()->toPlainText(), text);
        EXPECT_FALSE(panel->has_pending_edit());
        EXPECT_FALSE(panel->autosave_timer->isActive());
        EXPECT_EQ(status(), QStringLiteral("已儲存"));
        // Waiting past the recovery delay gives any draft or save time to appear before asserting
        // that none did.
        QTest::qWait(ChapterDeskSession::RECOVERY_DELAY_MS + 50);
        EXPECT_EQ(saved.count(), 0);
        EXPECT_EQ(stored_bytes(), before);
        EXPECT_FALSE(QFileInfo::exists(draft_path()));
    }

    // Typing stays undoable after a spacing was applied, and undoing it is an edit like any other.
    const QString loaded = content()->toPlainText();
    // Typing followed by undo must return the text to what was loaded and still count as a pending
    // edit.
    type(QStringLiteral("新"));
    content()->undo();
    EXPECT_EQ(content()->toPlainText(), loaded);
    EXPECT_TRUE(panel->has_pending_edit());
}

TEST_F(WritingDisplayTest, SpacingChangesTheLaidOutHeightOfTheText) {
    panel->resize(1000, 500);
    panel->show();
    const auto text_height = [this] {
        // Pending layout work is processed first, so the height read reflects the spacing just
        // set.
        QApplication::processEvents();
        return content()->document()->documentLayout()->documentSize().height();
    };
    panel->set_writing_line_spacing(100);
    const qreal single = text_height();
    panel->set_writing_line_spacing(200);
    // A spacing of 200 against 100 should nearly double the height. The 1.8 factor leaves room for
    // parts of the layout that do not scale with spacing.
    EXPECT_GT(text_height(), single * 1.8);
}

TEST_F(WritingDisplayTest, DisplayToggleExpandsAndCollapsesTheControls) {
    auto* toggle = find<QPushButton>("display_settings_toggle");
    toggle->click();
    EXPECT_FALSE(find<QWidget>("display_controls_group")->isHidden());
    EXPECT_EQ(toggle->text(), QStringLiteral("收起顯示設定"));
    toggle->click();
    EXPECT_TRUE(find<QWidget>("display_controls_group")->isHidden());
    EXPECT_EQ(toggle->text(), QStringLiteral("顯示設定"));
}

TEST_F(WritingDisplayTest, FocusModeHidesEverythingButTheTextAndRestoresWhatWasShown) {
    panel->resize(1400, 800);
    panel->show();
    auto* focus = find<QPushButton>("focus_mode_toggle");
    auto* group = find<QWidget>("display_controls_group");
    const QList<QWidget*> hidden_in_focus = {
        find<QWidget>("chapter_list_column"),   summary(), notes(), find<QWidget>("display_settings_toggle"), group,
        find<QWidget>("writing_reference_toggle"), find<QWidget>("complete_chapter_button"),
        find<QWidget>("ai_assist_button"),         find<QWidget>("more_button")};
    const QList<QWidget*> kept_in_focus = {find<QWidget>("chapter_title_label"), focus, content(),
                                           find<QWidget>("word_count_label"), find<QWidget>("save_status_label")};

    // Focus mode is entered once with the display controls expanded and once with them collapsed.
    // Leaving it must restore whichever state was there.
    for (const bool expanded : {true, false}) {
        SCOPED_TRACE(expanded ? "controls expanded" : "controls collapsed");
        // The toggle is clicked only when the group's visibility differs from the case's expanded
        // state.
        if (expanded != !group->isHidden()) find<QPushButton>("display_settings_toggle")->click();
        focus->click();
        EXPECT_TRUE(panel->focus_mode());
        EXPECT_EQ(focus->text(), QStringLiteral("退出專注"));
        for (QWidget* widget : hidden_in_focus) EXPECT_TRUE(widget->isHidden()) << widget->objectName().toStdString();
        for (QWidget* widget : kept_in_focus) EXPECT_FALSE(widget->isHidden()) << widget->objectName().toStdString();
        // The chapter list column is also collapsed in the splitter, so the text gets its width.
        EXPECT_EQ(find<QSplitter>("chapter_splitter")->sizes()[0], 0);

        focus->click();
        EXPECT_FALSE(panel->focus_mode());
        EXPECT_EQ(focus->text(), QStringLiteral("專注模式"));
        // The controls group comes back only if it was expanded before focus mode; the other
        // hidden widgets always return.
        EXPECT_EQ(group->isHidden(), !expanded);
        for (QWidget* widget : hidden_in_focus) {
            if (widget != group) {
                EXPECT_FALSE(widget->isHidden()) << widget->objectName().toStdString();
            }
        }
        // The recovery button stays hidden on leaving focus mode.
        EXPECT_TRUE(find<QWidget>("recovery_button")->isHidden());
        EXPECT_GT(find<QSplitter>("chapter_splitter")->sizes()[0], 0);
    }
}
