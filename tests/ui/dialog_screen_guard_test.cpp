/*
 * Tests fit_window_to_screen and the guard that applies it to dialogs. Given a usable area, or
 * otherwise the window's screen, and an optional margin, fitting caps the maximum size at the area
 * minus the margins, shrinks the size and lowers the minimum to fit, and centres the frame. It
 * also records the first size asked for in a property, so that later fittings return to that size.
 * The guard, installed once on the application, fits dialogs and message boxes on the event-loop
 * turn after they are shown or change window state. Sizes and points are compared as text so that
 * failures print readably.
 */
#include "app/ui/dialog_screen_guard.h"

#include "tests/support/test_env.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Where fitting records the size first asked for; the tests read it to tell whether a fitting
// happened.
constexpr const char* PREFERRED = "solvanePreferredSize";

std::string text(const QSize& s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }
std::string text(const QPoint& p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); }

// An empty margin means the default; the expectations show it is 16 on each side.
struct FitCase {
    const char* name;
    QRect area;
    std::optional<int> margin;
    QSize asked;
    QSize minimum;
    QSize expected_size;
    QSize expected_maximum;
    QPoint expected_position;
};

TEST(FitWindowToScreenTest, SizesAndPlacesInsideTheUsableArea) {
    // First row: 1366 minus 2*16 gives a width of 1334 and 728 minus 32 a height of 696, so
    // 1200x900 becomes 1200x696, x = (1366-1200)/2 = 83 and y = 16. In the last row the 1000
    // minimum width drops to 768, while the 300 height centres at (600-300)/2 = 150.
    const std::vector<FitCase> cases = {
        {"taller than a 1366x728 area", QRect(0, 0, 1366, 728), {}, QSize(1200, 900), QSize(0, 0),
         QSize(1200, 696), QSize(1334, 696), QPoint(83, 16)},
        {"small frame centred on 1920x1040", QRect(0, 0, 1920, 1040), {}, QSize(400, 300),
         QSize(0, 0), QSize(400, 300), QSize(1888, 1008), QPoint(760, 370)},
        {"area below the smallest usable size", QRect(0, 0, 300, 200), {}, QSize(1000, 800),
         QSize(0, 0), QSize(320, 240), QSize(320, 240), QPoint(0, 0)},
        {"area away from the origin, no margin", QRect(100, 50, 800, 600), 0, QSize(400, 300),
         QSize(0, 0), QSize(400, 300), QSize(800, 600), QPoint(300, 200)},
        {"screen left of the primary one", QRect(-1920, 0, 1920, 1080), {}, QSize(400, 300),
         QSize(0, 0), QSize(400, 300), QSize(1888, 1048), QPoint(-1160, 390)},
        {"negative margin counts as none", QRect(0, 0, 800, 600), -5, QSize(900, 700),
         QSize(0, 0), QSize(800, 600), QSize(800, 600), QPoint(0, 0)},
        {"full-size dialog keeps the margin", QRect(0, 0, 800, 600), {}, QSize(800, 600),
         QSize(0, 0), QSize(768, 568), QSize(768, 568), QPoint(16, 16)},
        {"minimum lowered to the usable size", QRect(0, 0, 800, 600), {}, QSize(1000, 300),
         QSize(1000, 100), QSize(768, 300), QSize(768, 568), QPoint(16, 150)},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog dialog;
        dialog.setMinimumSize(c.minimum);
        dialog.resize(c.asked);
        fit_window_to_screen(&dialog, c.area, c.margin);
        EXPECT_EQ(text(dialog.size()), text(c.expected_size));
        EXPECT_EQ(text(dialog.maximumSize()), text(c.expected_maximum));
        EXPECT_EQ(text(dialog.frameGeometry().topLeft()), text(c.expected_position));
        // The recorded size is the asked size grown to the minimum, so the last row records
        // 1000x300.
        EXPECT_EQ(dialog.property(PREFERRED).toSize(), c.asked.expandedTo(c.minimum));
        // After fitting, the minimum never exceeds the maximum, even where the minimum had to be
        // lowered.
        EXPECT_LE(dialog.minimumWidth(), dialog.maximumWidth());
        EXPECT_LE(dialog.minimumHeight(), dialog.maximumHeight());
    }
}

TEST(FitWindowToScreenTest, CannotGrowBeyondTheUsableArea) {
    QDialog dialog;
    dialog.resize(1200, 900);
    fit_window_to_screen(&dialog, QRect(0, 0, 1366, 728));
    // The capped maximum outlasts the fitting, so this resize is clamped to 1334x696.
    dialog.resize(2000, 2000);
    EXPECT_EQ(text(dialog.size()), "1334x696");
}

TEST(FitWindowToScreenTest, LaterFittingsKeepTheFirstSize) {
    QDialog dialog;
    dialog.resize(1200, 900);
    fit_window_to_screen(&dialog, QRect(0, 0, 1366, 728));
    ASSERT_EQ(text(dialog.size()), "1200x696");
    // Moved to a larger screen: the size asked for at first comes back.
    fit_window_to_screen(&dialog, QRect(0, 0, 1920, 1040));
    EXPECT_EQ(text(dialog.size()), "1200x900");
    // A later resize by hand is not recorded; the next fitting still restores the first size.
    dialog.resize(1500, 1000);  // enlarged by hand
    fit_window_to_screen(&dialog, QRect(0, 0, 1920, 1040));
    EXPECT_EQ(text(dialog.size()), "1200x900");
}

TEST(FitWindowToScreenTest, LeavesAloneWhatCannotBeFitted) {
    QObject not_a_widget;
    fit_window_to_screen(&not_a_widget, QRect(0, 0, 800, 600));
    EXPECT_FALSE(not_a_widget.property(PREFERRED).isValid());

    // An area of zero width or height leaves the size, the position and the property untouched.
    for (const QRect& area : {QRect(0, 0, 0, 600), QRect(0, 0, 800, 0), QRect()}) {
        QDialog dialog;
        dialog.resize(1200, 900);
        dialog.move(7, 9);
        fit_window_to_screen(&dialog, area);
        EXPECT_EQ(text(dialog.size()), "1200x900");
        EXPECT_EQ(text(dialog.pos()), "7,9");
        EXPECT_FALSE(dialog.property(PREFERRED).isValid());
    }
}

TEST(FitWindowToScreenTest, WithoutAnAreaUsesTheWindowsScreen) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Ensures the screen is wide enough that the expected width, the area minus two margins, is
    // clearly positive.
    ASSERT_GT(available.width(), 2 * SCREEN_MARGIN + 100);
    QWidget window;
    window.resize(available.width() + 500, 100);
    fit_window_to_screen(&window);
    EXPECT_EQ(window.width(), available.width() - 2 * SCREEN_MARGIN);
    EXPECT_EQ(window.x(), available.left() + SCREEN_MARGIN);

    // A child dialog not yet shown finds the screen under its parent.
    QDialog child(&window);
    child.resize(available.size() + QSize(100, 100));
    fit_window_to_screen(&child);
    EXPECT_EQ(child.size(), available.size() - QSize(2 * SCREEN_MARGIN, 2 * SCREEN_MARGIN));
}

TEST(FitWindowToScreenTest, PlacesTheFrameWithItsBorders) {
    QDialog dialog;
    dialog.resize(400, 300);
    // Before the dialog is shown its frame equals its geometry, so this check proves the frame
    // size below comes from being shown.
    EXPECT_EQ(dialog.frameGeometry(), dialog.geometry());  // no frame before it is shown
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QSize frame = dialog.frameGeometry().size();
    ASSERT_EQ(frame, QSize(404, 304)) << "the offscreen platform draws 2px borders once shown";

    // The frame is centred, not the window: x = (1920-404)/2 = 758 and y = (1040-304)/2 = 368.
    fit_window_to_screen(&dialog, QRect(0, 0, 1920, 1040));
    EXPECT_EQ(text(dialog.frameGeometry().topLeft()), "758,368");
    EXPECT_EQ(text(dialog.size()), "400x300");

    // Too wide: the window takes the usable width and its frame, not the window, ends at the
    // margin from the right edge.
    QDialog wide;
    wide.resize(2000, 300);
    wide.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wide));
    fit_window_to_screen(&wide, QRect(0, 0, 800, 600));
    EXPECT_EQ(wide.width(), 768);
    // The window is 768 wide and its frame 772, so the frame starts at x = 800-16-772 = 12; y =
    // (600-304)/2 = 148.
    EXPECT_EQ(text(wide.frameGeometry().topLeft()), "12,148");
}

class DialogScreenGuardTest : public ::testing::Test {
protected:
    // Each test gets a fresh guard, and deleting it afterwards lets the next install make a new
    // one.
    void SetUp() override { guard_ = install_dialog_screen_guard(); }
    void TearDown() override { delete guard_; }

    // What the guard makes of a dialog on the offscreen screen.
    static QSize fitted(const QSize& asked) {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The asked size bounded by the primary screen's usable area less a margin on each side.
        return asked.boundedTo(area.size() - QSize(2 * SCREEN_MARGIN, 2 * SCREEN_MARGIN));
    }

    DialogScreenGuard* guard_ = nullptr;
};

TEST_F(DialogScreenGuardTest, InstalledOnceOnTheApplication) {
    ASSERT_TRUE(guard_);
    EXPECT_EQ(install_dialog_screen_guard(qApp), guard_);
    EXPECT_EQ(guard_->parent(), qApp);
    EXPECT_EQ(qApp->property("_solvane_dialog_screen_guard").value<QObject*>(), guard_);
}

TEST_F(DialogScreenGuardTest, ShownDialogIsFittedOnTheNextTurn) {
    QDialog dialog;
    dialog.resize(3000, 2000);
    dialog.show();
    EXPECT_EQ(text(dialog.size()), "3000x2000");  // not yet: the event passes on unchanged
    const QSize expected = fitted(QSize(3000, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.size() == expected; }, 2000))
        << text(dialog.size());
    // The frame (with its borders) fills the area up to the margin at the right and bottom.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = dialog.frameGeometry();
    // The window is larger than the area, so its frame, borders included, reaches exactly to the
    // margin.
    EXPECT_EQ(frame.right(), area.right() - SCREEN_MARGIN);
    EXPECT_EQ(frame.bottom(), area.bottom() - SCREEN_MARGIN);
    EXPECT_TRUE(area.contains(frame));
}

TEST_F(DialogScreenGuardTest, SecondShowAfterEnlargingReturnsToTheFirstSize) {
    QDialog dialog;
    dialog.resize(400, 300);
    dialog.show();
    // The first show records 400x300; growing the dialog to 600x450 while it is hidden is undone
    // on the second show.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.property(PREFERRED).isValid(); }, 2000));
    dialog.hide();
    dialog.resize(600, 450);
    dialog.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.size() == fitted(QSize(400, 300)); }, 2000))
        << text(dialog.size());
}

TEST_F(DialogScreenGuardTest, WindowStateChangeFitsMessageBoxesToo) {
    QMessageBox box;
    box.resize(3000, 2000);
    QWindowStateChangeEvent event(Qt::WindowNoState);
    // The message box is never shown; a window-state change alone triggers fitting, which caps its
    // unlimited maximum at the usable area.
    QCoreApplication::sendEvent(&box, &event);
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.property(PREFERRED).isValid(); }, 2000));
    EXPECT_EQ(box.maximumSize(), fitted(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)));
}

TEST_F(DialogScreenGuardTest, OtherWindowsAndDeletedDialogsAreLeftAlone) {
    QWidget window;
    window.resize(3000, 2000);
    window.show();
    auto* dialog = new QDialog;
    dialog->show();
    delete dialog;  // gone before the fitting's turn
    // Gives any pending fitting its turn: the plain widget must stay 3000x2000 with no property,
    // and the deleted dialog must not be touched.
    QTest::qWait(20);
    EXPECT_EQ(text(window.size()), "3000x2000");
    EXPECT_FALSE(window.property(PREFERRED).isValid());
}

}  // namespace
