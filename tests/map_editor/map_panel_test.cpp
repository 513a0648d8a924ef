/*
 * Drives the map page through real widgets and synthetic mouse, wheel and context-menu events,
 * with a MapRepository in a temporary book folder as its store. It checks what the canvas, list,
 * details and status show and what map.json holds. MapPanelTest writes a starting map through the
 * store, builds the panel and hooks its dialog and menu display: each shown dialog runs the next
 * function from fills and is saved, each shown menu is recorded and the action named by
 * menu_choice is triggered. ScriptedPrompter records every message and hands out queued answers in
 * order. Moves are saved after a delay, seen through dirty(), save_timer and MapSaveCounter, while
 * MapPanelFillTest covers maps drawn over several event-loop turns.
 */
#include "app/books/book_paths.h"
#include "app/map_editor/map_entry_dialog.h"
#include "app/map_editor/map_graphics_item.h"
#include "app/map_editor/map_panel.h"
#include "app/map_editor/map_repository.h"
#include "app/map_editor/map_view.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/dialog_filler.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

using MapDialogFill = std::function<void(MapEntryDialog&)>;

// How long a test waits for the delayed save before it fails.
constexpr int MAP_SAVE_DEADLINE_MS = 5000;

// Builds through MapEntry::Init with both stamps at OLD_TIME, so a later save that touches an
// entry shows in its updated_at; the size defaults to 60 × 40.
MapEntry map_page_entry(const QString& id, const QString& kind, const QString& name, double x, double y,
                        double width = 60, double height = 40) {
    MapEntry::Init init;
    init.kind = kind;
    init.name = name;
    init.x = x;
    init.y = y;
    init.width = width;
    init.height = height;
    init.entry_id = id;
    init.created_at = testenv::OLD_TIME;
    init.updated_at = testenv::OLD_TIME;
    return MapEntry(std::move(init));
}

// Three shapes apart from each other, so that a point inside one hits only that one.
QList<MapEntry> map_page_fixture() {
    // Positions are shape centres in scene units: the 26 × 26 city at (200, 200), the 60 × 40
    // faction at (800, 300) and the region at (500, 700) lie hundreds of units apart.
    return {map_page_entry("city", MapEntry::CITY, QStringLiteral("臨安"), 200, 200, 26, 26),
            map_page_entry("faction", MapEntry::FACTION, QStringLiteral("北境王國"), 800, 300),
            map_page_entry("region", MapEntry::REGION, QStringLiteral("江南"), 500, 700)};
}

// Counts the saves of one store file: each replaces the file by a rename into its folder.
class MapSaveCounter {
public:
    // The folder, not the file, is watched for IN_MOVED_TO, because a save renames a new file into
    // place; name_ keeps only the file name, which is what each event reports, and IN_NONBLOCK
    // lets saves() return when no event waits.
    explicit MapSaveCounter(const QString& path) : name_(QFileInfo(path).fileName().toUtf8()) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, QFile::encodeName(QFileInfo(path).absolutePath()).constData(), IN_MOVED_TO), 0);
    }
    ~MapSaveCounter() { ::close(fd_); }
    int saves() {
        // Aligned for inotify_event so the records cast below start on a proper boundary.
        alignas(inotify_event) char buffer[4096];
        ssize_t size = 0;
        // On the non-blocking descriptor read fails once the queue is empty, ending the loop; one
        // read may return several events.
        while ((size = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // Events with len 0 carry no name; the name is NUL-padded, and comparing with a
                // char pointer stops at its first NUL.
                if (event->len > 0 && name_ == event->name) ++saves_;
                // Steps to the next record by its full length, header plus name bytes.
                at += sizeof(inotify_event) + event->len;
            }
        }
        // The count is cumulative: each call adds the events that arrived since the previous one.
        return saves_;
    }

private:
    QByteArray name_;
    int fd_ = -1;
    int saves_ = 0;
};

void send_map_mouse(QWidget* target, QEvent::Type type, const QPoint& at, Qt::MouseButton button,
                    Qt::MouseButtons buttons) {
    // sendEvent delivers synchronously, so the page has handled the press, move or release when
    // this returns.
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

class MapPanelTest : public ::testing::Test {
protected:
    TempFolder book;
    BookPaths paths{book.path()};
    MapRepository store{paths.map()};
    ScriptedPrompter prompts;
    // Declared after prompts, so it is built after it and destroyed before it.
    ScopedPrompter scope{prompts};
    // Held by pointer so a test can destroy the page with reset() or build a new one on the same
    // store.
    std::unique_ptr<MapPanel> panel;
    // What the fake author enters in each dialog before pressing "儲存"; a dialog that stays open
    // after that is cancelled and counted.
    QList<MapDialogFill> fills;
    // Tests expect 0 when every dialog had to close and 1 when a refused save had to keep its form
    // open.
    int dialogs_left_open = 0;
    // The texts of the view's menus as they were shown, and the action to pick in the next one.
    QList<QStringList> menus_shown;
    // Left empty when a menu should be shown and closed with nothing picked.
    QString menu_choice;

    void open(const QList<MapEntry>& entries) {
        // Writes through the store first, so the page reads exactly these entries when it is
        // built.
        store.save_all(entries);
        open_as_stored();
    }
    void open_as_stored() {
        panel = std::make_unique<MapPanel>(store);
        // Set right after construction, before any dialog can open.
        panel->on_dialog_shown = testenv::fill_and_save(fills, dialogs_left_open);
        // The texts are recorded before the chosen action runs, so the record holds the menu as
        // offered even when the action changes the page.
        panel->view->on_menu_shown = [this](QMenu* menu) {
            QStringList texts;
            for (QAction* action : menu->actions())
                if (!action->isSeparator()) texts << action->text();
            menus_shown << texts;
            for (QAction* action : menu->actions())
                if (action->text() == menu_choice) action->trigger();
        };
        // Large enough to show the whole canvas at the scale of 1.
        panel->resize(2100, 1300);
        panel->show();
        // Handles the pending show and resize before the transform is reset.
        QApplication::processEvents();
        // Scale 1 with the canvas centred: one viewport pixel is one scene unit, so a drag of 20
        // pixels moves the city from x 200 to 220, as the reload tests expect.
        panel->view->resetTransform();
        panel->view->centerOn(MAP_WIDTH / 2.0, MAP_HEIGHT / 2.0);
    }

    QStringList rows() const {
        QStringList texts;
        for (int row = 0; row < panel->list->count(); ++row) texts << panel->list->item(row)->text();
        return texts;
    }
    QStringList stored_names() const {
        QStringList names;
        for (const MapEntry& entry : store.load_all()) names << entry.name;
        return names;
    }
    // Searches what the store holds now, not the page; for an unknown id it records a failure and
    // returns a placeholder so the test can go on.
    MapEntry stored(const QString& id) const {
        for (const MapEntry& entry : store.load_all())
            if (entry.entry_id == id) return entry;
        ADD_FAILURE() << "no stored entry " << id.toStdString();
        return map_page_entry(id, MapEntry::CITY, QStringLiteral("缺"), 0, 0);
    }
    QPoint view_point(const QPointF& scene_point) const { return panel->view->mapFromScene(scene_point); }
    // A shape's pos() is its centre, the entry's x and y, here turned into viewport pixels.
    QPoint centre_of(const QString& id) const { return view_point(panel->graphics_items.value(id)->pos()); }

    // A left-button drag on the viewport through the given points.
    void drag(const QPoint& from, const QList<QPoint>& through) {
        // Events go to the viewport, where the view takes mouse input; through must not be empty,
        // since the release uses its last point.
        QWidget* viewport = panel->view->viewport();
        send_map_mouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (const QPoint& at : through) send_map_mouse(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        send_map_mouse(viewport, QEvent::MouseButtonRelease, through.last(), Qt::LeftButton, Qt::NoButton);
    }
    void wheel(int steps_up) {
        const QPoint at = panel->view->viewport()->rect().center();
        // Each call is one notch of 120 units of angle delta; only the sign of steps_up matters.
        QWheelEvent event(QPointF(at), panel->view->viewport()->mapToGlobal(QPointF(at)), QPoint(),
                          QPoint(0, steps_up > 0 ? 120 : -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(panel->view->viewport(), &event);
    }
    void right_click(const QPoint& at) {
        // The Mouse reason makes the menu come from a right click at that point.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, panel->view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(panel->view->viewport(), &event);
    }
    // Lets the event loop run until the page has no pending move, within a deadline.
    bool wait_for_position_save() {
        QDeadlineTimer deadline(MAP_SAVE_DEADLINE_MS);
        while (panel->dirty() && !deadline.hasExpired()) QTest::qWait(10);
        // qWait runs the event loop so the page's save timer can fire; the result is whether no
        // move was still pending at the deadline.
        return !panel->dirty();
    }
};

TEST(MapEntryDialogTest, StartValuesFollowTheKindOrTheEditedEntry) {
    struct Case {
        const char* what;
        QString kind;
        std::optional<MapEntry> entry;
        QString title;
        int width;
        int height;
        QString color;
    };
    // Sizes of 120 × 30.9 and 300.7 × 200 show how an edited entry's sizes enter the dialog's
    // whole-number boxes.
    const MapEntry wide_city = map_page_entry("c", MapEntry::CITY, QStringLiteral("臨安"), 10, 20, 120, 30.9);
    const MapEntry faction = map_page_entry("f", MapEntry::FACTION, QStringLiteral("北境"), 10, 20, 300.7, 200);
    // The fourth row passes REGION but edits a city, so the title and limits follow the entry: a
    // width of 120 shows as 80, the city's limit, and 30.9 as 30, cut rather than rounded, as
    // 300.7 becomes 300; the colour is DEFAULT_COLOR because map_page_entry sets none.
    const std::vector<Case> cases = {
        {"new region", MapEntry::REGION, std::nullopt, QStringLiteral("新增地區"), 280, 190, QStringLiteral("#70AD47")},
        {"new faction", MapEntry::FACTION, std::nullopt, QStringLiteral("新增勢力"), 340, 230, QStringLiteral("#ED7D31")},
        {"new city", MapEntry::CITY, std::nullopt, QStringLiteral("新增城市"), 26, 26, QStringLiteral("#C00000")},
        {"a city wider than the city's limit", MapEntry::REGION, wide_city, QStringLiteral("編輯城市"), 80, 30,
         MapEntry::DEFAULT_COLOR},
        {"sizes cut to whole numbers", MapEntry::CITY, faction, QStringLiteral("編輯勢力"), 300, 200, MapEntry::DEFAULT_COLOR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // (400, 300) is the position offered for a new entry; an edited entry keeps its own centre
        // (10, 20), checked below.
        MapEntryDialog dialog(c.kind, 400, 300, c.entry);
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(dialog.width_spin->value(), c.width);
        EXPECT_EQ(dialog.height_spin->value(), c.height);
        EXPECT_EQ(dialog.color_button->text(), c.color);
        if (!c.entry) continue;
        // The edited entry keeps its kind, centre, id and creation time and is saved with the shown sizes.
        const MapEntry result = dialog.result_entry();
        EXPECT_EQ(result.kind, c.entry->kind);
        EXPECT_EQ(result.entry_id, c.entry->entry_id);
        EXPECT_EQ(result.created_at, testenv::OLD_TIME);
        EXPECT_NE(result.updated_at, testenv::OLD_TIME);
        EXPECT_EQ(QPointF(result.x, result.y), QPointF(10, 20));
        EXPECT_EQ(result.width, c.width);
        EXPECT_EQ(result.height, c.height);
    }
}

TEST(MapEntryDialogTest, SaveRefusesBrokenRulesAndKeepsTheInput) {
    struct Case {
        const char* what;
        QString name;
        QString description;
        QString refusal;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"blank name", QStringLiteral(" \u3000"), {}, QStringLiteral("地圖名稱必須為 1 至 200 個字。")},
        {"name of 201", QString(201, QChar(u'城')), {}, QStringLiteral("地圖名稱必須為 1 至 200 個字。")},
        {"description of 3001", QStringLiteral("臨安"), QString(3001, QChar(u'河')), QStringLiteral("地圖說明超過安全長度限制。")},
        {"name of 200", QString(200, QChar(u'城')), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One prompter per case, so prompts.shown holds only that case's messages.
        ScriptedPrompter prompts;
        ScopedPrompter scope(prompts);
        // The position (1700, -5) lies right of the canvas and above its top edge.
        MapEntryDialog dialog(MapEntry::CITY, 1700, -5);
        dialog.name_edit->setText(c.name);
        dialog.description_edit->setPlainText(c.description);
        dialog.save_button->click();
        if (c.refusal.isEmpty()) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(prompts.shown.isEmpty());
            // A position off the canvas is brought to its edge.
            EXPECT_EQ(QPointF(dialog.result_entry().x, dialog.result_entry().y), QPointF(MAP_WIDTH, 0));
        } else {
            EXPECT_NE(dialog.result(), QDialog::Accepted);
            ASSERT_EQ(prompts.shown.size(), 1);
            EXPECT_EQ(prompts.shown[0].title, QStringLiteral("資料未完成"));
            EXPECT_EQ(prompts.shown[0].text, c.refusal);
            // The refused dialog stays open with the typed name in place.
            EXPECT_EQ(dialog.name_edit->text(), c.name);
        }
    }
}

TEST(MapEntryDialogTest, TheColourChooserSetsAnUpperCaseCodeOrKeepsTheColour) {
    ScriptedPrompter prompts;
    ScopedPrompter scope(prompts);
    MapEntryDialog dialog(MapEntry::REGION, 0, 0);
    // Answers in order: the first click gets a colour, the second an empty QVariant, which cancels
    // and keeps the colour chosen before.
    prompts.answers << QVariant::fromValue(QColor(0x1a, 0x2b, 0x3c)) << QVariant();
    dialog.color_button->click();
    EXPECT_EQ(dialog.color_button->text(), QStringLiteral("#1A2B3C"));
    EXPECT_TRUE(dialog.color_button->styleSheet().contains(QStringLiteral("#1A2B3C")));
    dialog.color_button->click();  // cancelled
    EXPECT_EQ(dialog.color(), QStringLiteral("#1A2B3C"));
    EXPECT_EQ(prompts.titles(), QStringList(2, QStringLiteral("選擇地圖顏色")));
    // Each time the chooser opens it is offered the dialog's current colour: the region default,
    // then the colour just chosen.
    EXPECT_EQ(prompts.offered_colors, (QList<QColor>{QColor("#70AD47"), QColor("#1A2B3C")}));
    dialog.name_edit->setText(QStringLiteral("江南"));
    EXPECT_EQ(dialog.result_entry().color, QStringLiteral("#1A2B3C"));
}

TEST_F(MapPanelTest, TheListIsSortedAndFilteredWhileTheCanvasShowsEveryShape) {
    QList<MapEntry> entries = map_page_fixture();
    // Two Latin names show how names sort within one kind.
    entries << map_page_entry("b", MapEntry::CITY, QStringLiteral("Beijing"), 1000, 800, 26, 26)
            << map_page_entry("a", MapEntry::CITY, QStringLiteral("amoy"), 1200, 800, 26, 26);
    open(entries);
    struct Case {
        QString filter;
        QStringList rows;
    };
    // Kinds sort region, faction, city; within a kind names compare by code unit, so "Beijing" (B
    // is 0x42) comes before "amoy" (a is 0x61), and both before 臨安.
    const std::vector<Case> cases = {
        {QStringLiteral("全部項目"),
         {QStringLiteral("地區｜江南"), QStringLiteral("勢力｜北境王國"), QStringLiteral("城市｜Beijing"),
          QStringLiteral("城市｜amoy"), QStringLiteral("城市｜臨安")}},
        {QStringLiteral("只看地區"), {QStringLiteral("地區｜江南")}},
        {QStringLiteral("只看勢力"), {QStringLiteral("勢力｜北境王國")}},
        {QStringLiteral("只看城市"), {QStringLiteral("城市｜Beijing"), QStringLiteral("城市｜amoy"), QStringLiteral("城市｜臨安")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        // The filter narrows only the list: the scene keeps all five shapes whichever kind is
        // shown.
        panel->kind_filter->setCurrentText(c.filter);
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(panel->scene->items().size(), 5 * 3);  // each shape: its group, outline and label
    }
    // The status counts every kind, whatever the filter.
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("地區 1｜勢力 1｜城市 3"));
}

TEST_F(MapPanelTest, ShapesFollowTheirKind) {
    open(map_page_fixture());
    struct Case {
        QString id;
        QString label;
        qreal z;
        int alpha;
        Qt::PenStyle pen;
    };
    // Cities show only their name and an opaque fill; factions and regions carry a kind prefix and
    // a translucent fill, and factions a dashed outline; each tooltip must equal the stored
    // entry's context text.
    const std::vector<Case> cases = {
        {"city", QStringLiteral("臨安"), MapGraphicsItem::CITY_Z, 255, Qt::SolidLine},
        {"faction", QStringLiteral("勢力｜北境王國"), MapGraphicsItem::FACTION_Z, 55, Qt::DashLine},
        {"region", QStringLiteral("地區｜江南"), MapGraphicsItem::REGION_Z, 65, Qt::SolidLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        const MapGraphicsItem* shape = panel->graphics_items.value(c.id);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->label()->text(), c.label);
        EXPECT_EQ(shape->zValue(), c.z);
        EXPECT_EQ(shape->outline()->brush().color().alpha(), c.alpha);
        EXPECT_EQ(shape->outline()->pen().style(), c.pen);
        EXPECT_EQ(shape->outline()->pen().width(), 3);
        EXPECT_EQ(shape->toolTip(), stored(c.id).to_context());
    }
    // A city's label starts right of the shape; the others' labels sit inside, centred.
    const MapGraphicsItem* city = panel->graphics_items.value("city");
    // Label positions are relative to the shape's centre: for the 26-wide city 13 is half its
    // width plus a gap of 6, and for the 40-high region -20 is its top edge plus the same 6.
    EXPECT_EQ(city->label()->pos().x(), 13 + 6);
    const MapGraphicsItem* region = panel->graphics_items.value("region");
    EXPECT_NEAR(region->label()->pos().x() + region->label()->boundingRect().width() / 2, 0, 0.01);
    EXPECT_EQ(region->label()->pos().y(), -20 + 6);
}

TEST_F(MapPanelTest, SelectionIsKeptInStepBetweenCanvasAndList) {
    open(map_page_fixture());
    // Selecting on the canvas moves the list's current row and fills the details.
    panel->graphics_items.value("faction")->setSelected(true);
    EXPECT_EQ(panel->list->currentItem()->text(), QStringLiteral("勢力｜北境王國"));
    EXPECT_EQ(panel->details->toPlainText(), stored("faction").to_context());

    // Row 0 is 江南 because regions sort first; picking it leaves only the region selected on the
    // canvas.
    panel->list->setCurrentRow(0);  // 江南
    EXPECT_TRUE(panel->graphics_items.value("region")->isSelected());
    EXPECT_FALSE(panel->graphics_items.value("faction")->isSelected());
    EXPECT_EQ(panel->selected_entry()->entry_id, QString("region"));

    panel->select_entry("city");
    EXPECT_EQ(panel->scene->selectedItems(), QList<QGraphicsItem*>{panel->graphics_items.value("city")});
    EXPECT_EQ(panel->list->currentItem()->text(), QStringLiteral("城市｜臨安"));
    // An unknown id empties the details, yet the city stays selected, as the right click below
    // shows.
    panel->select_entry("missing");
    EXPECT_TRUE(panel->details->toPlainText().isEmpty());

    // A right click on a label counts as one on its shape, which joins the selection.
    menu_choice.clear();
    const MapGraphicsItem* faction = panel->graphics_items.value("faction");
    // The label's centre, mapped to scene and then to view coordinates, so the click lands on the
    // label and not on the outline.
    right_click(view_point(faction->label()->mapToScene(faction->label()->boundingRect().center())));
    ASSERT_EQ(menus_shown.size(), 1);
    // A menu over a shape offers three actions; with menu_choice empty none is triggered.
    EXPECT_EQ(menus_shown[0], (QStringList{QStringLiteral("編輯"), QStringLiteral("複製"), QStringLiteral("刪除")}));
    // The right click adds the faction to the selection rather than replacing it.
    EXPECT_TRUE(panel->graphics_items.value("city")->isSelected());
    EXPECT_TRUE(faction->isSelected());
}

// Every book switch destroys the page; the scene clearing its selected shapes on the way out must
// not reach the page's slots (it would read the page's freed members).
TEST_F(MapPanelTest, ThePageGoesWithShapesSelectedAndWritesNothing) {
    open(map_page_fixture());
    panel->graphics_items.value("faction")->setSelected(true);
    panel->graphics_items.value("city")->setSelected(true);
    ASSERT_EQ(panel->scene->selectedItems().size(), 2);
    const QByteArray before = testenv::read_file(paths.map());
    panel.reset();
    EXPECT_EQ(testenv::read_file(paths.map()), before);
}

TEST_F(MapPanelTest, AddEditDuplicateAndDeleteAreSaved) {
    open(map_page_fixture());

    fills << [](MapEntryDialog& d) { d.name_edit->setText(QStringLiteral("金陵")); };
    // The new city goes to the canvas centre (800, 500) with the city size 26.
    panel->add_city_button->click();
    MapEntry added = store.load_all().last();
    EXPECT_EQ(added.name, QStringLiteral("金陵"));
    EXPECT_EQ(QPointF(added.x, added.y), QPointF(800, 500));
    EXPECT_EQ(added.width, 26);
    EXPECT_EQ(panel->graphics_items.size(), 4);

    // Editing acts on the selected entry and keeps it selected after the save.
    panel->select_entry(added.entry_id);
    fills << [](MapEntryDialog& d) { d.affiliation_edit->setText(QStringLiteral("南朝")); };
    panel->edit_button->click();
    EXPECT_EQ(stored(added.entry_id).affiliation, QStringLiteral("南朝"));
    EXPECT_EQ(panel->selected_entry()->entry_id, added.entry_id);

    // The list's menu reaches duplicate; the copy is selected.
    QMenu* menu = panel->create_list_menu(panel->list->currentItem());
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) texts << action->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("新增地區"), QStringLiteral("新增勢力範圍"), QStringLiteral("新增城市"),
                                  QStringLiteral("編輯地圖項目"), QStringLiteral("複製地圖項目"), QStringLiteral("刪除地圖項目")}));
    // actions() includes separators, unlike texts above, so index 5 is the duplicate action, as
    // the copy's name below confirms.
    menu->actions()[5]->trigger();
    // The test disposes of the menu it was given.
    delete menu;
    const MapEntry copy = store.load_all().last();
    EXPECT_EQ(copy.name, QStringLiteral("金陵（副本）"));
    EXPECT_EQ(copy.affiliation, QStringLiteral("南朝"));
    EXPECT_NE(copy.entry_id, added.entry_id);
    // The copy is offset by 35 on each axis: (800, 500) becomes (835, 535).
    EXPECT_EQ(QPointF(copy.x, copy.y), QPointF(835, 535));
    EXPECT_EQ(panel->selected_entry()->entry_id, copy.entry_id);

    // One answer per confirmation: the first delete is declined, the second accepted.
    prompts.answers << false << true;
    panel->delete_button->click();  // declined
    EXPECT_EQ(store.load_all().size(), 5);
    panel->delete_button->click();
    // The selected copy is the one deleted; the original 金陵 remains.
    EXPECT_EQ(stored_names(),
              (QStringList{QStringLiteral("臨安"), QStringLiteral("北境王國"), QStringLiteral("江南"), QStringLiteral("金陵")}));
    EXPECT_EQ(prompts.shown.last().title, QStringLiteral("確認刪除"));
    EXPECT_EQ(prompts.shown.last().text, QStringLiteral("確定刪除城市「金陵（副本）」？"));
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("地區 1｜勢力 1｜城市 2"));
    // Every dialog opened here was accepted.
    EXPECT_EQ(dialogs_left_open, 0);
}

TEST_F(MapPanelTest, AnEditOfAnEntryRemovedMeanwhileIsRefusedAndWritesNothing) {
    open(map_page_fixture());
    panel->select_entry("faction");
    QByteArray after_removal;
    // The store changes while the dialog is open, as another page would change it; after_removal
    // keeps the file as that writer left it.
    fills << [&](MapEntryDialog& d) {
        QList<MapEntry> entries = store.load_all();  // another writer deletes 北境王國
        entries.removeIf([](const MapEntry& entry) { return entry.entry_id == "faction"; });
        store.save_all(entries);
        after_removal = testenv::read_file(paths.map());
        d.affiliation_edit->setText(QStringLiteral("北朝"));
    };
    panel->edit_button->click();
    // The refused save leaves the dialog open with the typed affiliation.
    EXPECT_EQ(dialogs_left_open, 1);  // the form keeps what was typed
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("資料已被刪除"));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("這筆資料已被刪除（可能在其他頁面），這次修改未儲存。"));
    // Nothing is written after the removal, and the page drops the removed shape.
    EXPECT_EQ(testenv::read_file(paths.map()), after_removal);
    EXPECT_FALSE(panel->graphics_items.contains("faction"));
}

TEST_F(MapPanelTest, DuplicatesStayOnTheCanvasAndWithinTheNameLimit) {
    struct Case {
        const char* what;
        QString name;
        double x;
        double y;
        QString copy_name;
        QPointF copy_at;
    };
    // 190 characters plus ten numerals make a name of exactly 200.
    const QString long_name = QString(190, QChar(u'城')) + QStringLiteral("一二三四五六七八九十");
    // A copy is offset by 35 and clamped: 1590 + 35 becomes 1600 and 990 + 35 becomes 1000; the
    // suffix （副本） has four characters, so a 200-character name is cut to 196 first, losing 七八九十,
    // while a 196-character name takes the suffix whole and reaches 200.
    const std::vector<Case> cases = {
        {"near the edge", QStringLiteral("臨安"), 1590, 990, QStringLiteral("臨安（副本）"), QPointF(1600, 1000)},
        {"name of 200", long_name, 10, 10, QString(190, QChar(u'城')) + QStringLiteral("一二三四五六（副本）"), QPointF(45, 45)},
        {"name of 196", long_name.left(196), 10, 10, long_name.left(196) + QStringLiteral("（副本）"), QPointF(45, 45)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case reopens the page on a store holding only its one city.
        open({map_page_entry("c", MapEntry::CITY, c.name, c.x, c.y, 26, 26)});
        panel->duplicate_entry("c");
        ASSERT_EQ(store.load_all().size(), 2);
        const MapEntry copy = store.load_all().last();
        EXPECT_EQ(copy.name, c.copy_name);
        EXPECT_EQ(QPointF(copy.x, copy.y), c.copy_at);
        EXPECT_TRUE(prompts.shown.isEmpty());
    }
}

TEST_F(MapPanelTest, ActionsWithoutASelectionSayWhatIsMissing) {
    open(map_page_fixture());
    // With nothing selected, each of the three actions shows one message.
    panel->edit_selected();
    panel->duplicate_selected();
    panel->delete_selected();
    EXPECT_EQ(prompts.titles(), QStringList(3, QStringLiteral("尚未選取")));
    EXPECT_EQ(prompts.shown.last().text, QStringLiteral("請先選取地圖項目。"));
    const QByteArray before = testenv::read_file(paths.map());
    // Unknown ids are ignored quietly: no write and no further message.
    panel->edit_entry("missing");
    panel->delete_entry("missing");
    panel->duplicate_entry("missing");
    EXPECT_EQ(testenv::read_file(paths.map()), before);
    EXPECT_EQ(prompts.shown.size(), 3);
}

TEST_F(MapPanelTest, RightClickOnEmptyCanvasAddsThereAndDoubleClickEdits) {
    open(map_page_fixture());
    struct Case {
        QString choice;
        QPointF at;        // where the author clicks, in scene units
        QPointF expected;  // where the new entry is stored
        QString kind;
    };
    // Clicks outside the canvas are clamped to its edge: y of 1030 gives 1000 and x of -20 gives
    // 0.
    const std::vector<Case> cases = {
        {QStringLiteral("新增城市"), QPointF(1300, 150), QPointF(1300, 150), MapEntry::CITY},
        {QStringLiteral("新增勢力範圍"), QPointF(1400, 1030), QPointF(1400, 1000), MapEntry::FACTION},
        {QStringLiteral("新增地區"), QPointF(-20, 900), QPointF(0, 900), MapEntry::REGION},
    };
    panel->view->resetTransform();
    panel->view->scale(0.5, 0.5);  // the whole canvas and a margin around it in view
    panel->view->centerOn(MAP_WIDTH / 2.0, MAP_HEIGHT / 2.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice.toStdString());
        menu_choice = c.choice;
        fills << [](MapEntryDialog& d) { d.name_edit->setText(QStringLiteral("新地")); };
        // An empty spot opens a menu with only the three add actions; the picked one opens a
        // dialog whose fill names the entry.
        right_click(view_point(c.at));
        EXPECT_EQ(menus_shown.last(), (QStringList{QStringLiteral("新增地區"), QStringLiteral("新增勢力範圍"), QStringLiteral("新增城市")}));
        const MapEntry added = store.load_all().last();
        EXPECT_EQ(added.kind, c.kind);
        // At scale 0.5 a viewport pixel spans 2 scene units, so a click point turned into whole
        // pixels can be off by about that much; 2.5 allows for it.
        EXPECT_NEAR(added.x, c.expected.x(), 2.5);
        EXPECT_NEAR(added.y, c.expected.y(), 2.5);
    }

    fills << [](MapEntryDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("編輯勢力"));
        d.name_edit->setText(QStringLiteral("南境王國"));
    };
    const QPoint faction = centre_of("faction");
    // A double click on a shape opens its edit dialog; fills being empty afterwards shows every
    // queued fill was used.
    send_map_mouse(panel->view->viewport(), QEvent::MouseButtonDblClick, faction, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(stored("faction").name, QStringLiteral("南境王國"));
    EXPECT_TRUE(fills.isEmpty());
}

TEST_F(MapPanelTest, TheWheelZoomsWithinItsLimits) {
    open(map_page_fixture());
    struct Case {
        int direction;
        int accepted_steps;  // from the scale of 1, before the limit stops the wheel
        double final_scale;
    };
    // Each notch multiplies or divides the scale by 1.15; from 1, eight notches in (about 3.06)
    // and nine out (about 0.28) are accepted, and the two notches tried beyond leave the scale
    // exactly as it was rather than moving it to the limit.
    const std::vector<Case> cases = {{1, 8, std::pow(1.15, 8)}, {-1, 9, std::pow(1.15, -9)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        panel->view->resetTransform();
        double previous = 1;
        for (int step = 1; step <= c.accepted_steps + 2; ++step) {
            wheel(c.direction);
            // m11 is the horizontal scale of the view's transform.
            const double now = panel->view->transform().m11();
            if (step <= c.accepted_steps) {
                EXPECT_NEAR(now, previous * std::pow(1.15, c.direction), 1e-9) << step;
            } else {
                EXPECT_EQ(now, previous) << step;
            }
            previous = now;
        }
        EXPECT_NEAR(previous, c.final_scale, 1e-9);
    }
    // Fit must show the whole canvas, inset by 1 unit for rounding, at one scale on both axes.
    panel->fit_button->click();
    const QRectF shown = panel->view->mapToScene(panel->view->viewport()->rect()).boundingRect();
    EXPECT_TRUE(shown.contains(QRectF(0, 0, MAP_WIDTH, MAP_HEIGHT).adjusted(1, 1, -1, -1)));
    EXPECT_NEAR(panel->view->transform().m11(), panel->view->transform().m22(), 1e-9);
}

TEST_F(MapPanelTest, ADragIsSavedOnceAfterTheDelayAndStopsAtTheEdge) {
    open(map_page_fixture());
    // Built before the drag, so it counts only saves made from here on.
    MapSaveCounter counter(paths.map());
    const QByteArray before = testenv::read_file(paths.map());
    const QPoint from = centre_of("city");
    // Three moves, the last far past the right and top edges.
    drag(from, {from + QPoint(30, 0), from + QPoint(60, 10), from + QPoint(3000, -3000)});
    // A move is pending, but the file stays untouched until the delay passes.
    EXPECT_TRUE(panel->dirty());
    EXPECT_EQ(testenv::read_file(paths.map()), before);
    // Past the right and top edges the shape stops at (MAP_WIDTH, 0), and the details' third line
    // already shows the new position.
    EXPECT_EQ(panel->graphics_items.value("city")->pos(), QPointF(MAP_WIDTH, 0));
    EXPECT_EQ(panel->details->toPlainText().split('\n').at(2), QStringLiteral("位置：(1600, 0)"));

    ASSERT_TRUE(wait_for_position_save());
    // One rename for the whole drag: its moves make a single delayed save.
    EXPECT_EQ(counter.saves(), 1);
    const MapEntry city = stored("city");
    EXPECT_EQ(QPointF(city.x, city.y), QPointF(MAP_WIDTH, 0));
    EXPECT_NE(city.updated_at, testenv::OLD_TIME);
    // Only the moved entry's updated_at changes.
    EXPECT_EQ(stored("faction").updated_at, testenv::OLD_TIME);
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("地圖位置已自動儲存"));

    // flush_pending right after a move saves at once and the timer saves nothing more.
    drag(centre_of("region"), {centre_of("region") + QPoint(-40, 0)});
    // A new drag starts the pending save again; flush_pending writes at once and stops the timer.
    EXPECT_TRUE(panel->save_timer->isActive());
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_FALSE(panel->save_timer->isActive());
    EXPECT_EQ(counter.saves(), 2);
    // The region moves 40 pixels left at scale 1, from x 500 to 460.
    EXPECT_EQ(stored("region").x, 460);
    // With nothing pending, a flush still returns true but writes nothing, so the count stays 2.
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_EQ(counter.saves(), 2);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(MapPanelTest, APositionSaveKeepsWhatAnotherWriterSaved) {
    open(map_page_fixture());
    // Another writer adds an entry and edits one while the page shows the map it read.
    QList<MapEntry> theirs = store.load_all();
    // theirs[1] is the faction; after the append and removeAt(2) the list holds the city, the
    // faction and the new city, the region gone.
    theirs[1].description = QStringLiteral("別處寫入的說明");
    theirs.append(map_page_entry("new", MapEntry::CITY, QStringLiteral("金陵"), 1400, 900, 26, 26));
    theirs.removeAt(2);  // and deletes the region
    store.save_all(theirs);

    // Both moves are made on a page that still shows the region.
    drag(centre_of("faction"), {centre_of("faction") + QPoint(50, 0)});
    drag(centre_of("region"), {centre_of("region") + QPoint(50, 0)});
    // The save applies moves only to entries still in the file: the faction goes from 800 to 850
    // and keeps the other writer's description, and the region's move is dropped.
    ASSERT_TRUE(wait_for_position_save());
    const QList<MapEntry> now = store.load_all();
    ASSERT_EQ(now.size(), 3);
    EXPECT_EQ(now[1].x, 850);
    EXPECT_EQ(now[1].description, QStringLiteral("別處寫入的說明"));
    EXPECT_EQ(now[2].entry_id, QString("new"));  // the deleted region is not brought back
}

TEST_F(MapPanelTest, ReloadSavesPendingMovesFirstTheRestoreReloadDropsThem) {
    open(map_page_fixture());
    drag(centre_of("city"), {centre_of("city") + QPoint(20, 0)});
    // reload writes the pending move before reading, so the city goes from 200 to 220.
    EXPECT_TRUE(panel->reload());
    EXPECT_FALSE(panel->dirty());
    EXPECT_EQ(stored("city").x, 220);
    EXPECT_EQ(panel->graphics_items.value("city")->pos().x(), 220);

    drag(centre_of("city"), {centre_of("city") + QPoint(20, 0)});
    const QByteArray restored = testenv::read_file(paths.map());
    // This reload drops the pending move; waiting past SAVE_DELAY_MS shows no delayed save
    // follows, and the shape is back at the stored 220.
    panel->reload_discarding_moves();
    EXPECT_FALSE(panel->dirty());
    QTest::qWait(MapPanel::SAVE_DELAY_MS + 100);
    EXPECT_EQ(testenv::read_file(paths.map()), restored);
    EXPECT_EQ(panel->graphics_items.value("city")->pos().x(), 220);
}

// A reload with map.json as the page last read it keeps the canvas as drawn; a file that another
// writer saved meanwhile is read and drawn again.
TEST_F(MapPanelTest, AReloadReadsTheStoreOnlyWhenItChanged) {
    // Any data role will do: a shape that still holds it was kept, not rebuilt.
    constexpr int MARK = 7;
    open(map_page_fixture());
    panel->graphics_items.value("city")->setData(MARK, true);
    // The file is as the page read it, so the shapes are kept, mark included.
    EXPECT_TRUE(panel->reload());
    EXPECT_TRUE(panel->graphics_items.value("city")->data(MARK).toBool());

    QList<MapEntry> theirs = map_page_fixture();
    theirs[0] = map_page_entry("city", MapEntry::CITY, QStringLiteral("臨安府"), 260, 200, 26, 26);
    store.save_all(theirs);
    // After another writer's save the page redraws: the marked shape is replaced by a new one at x
    // 260 with the new name.
    EXPECT_TRUE(panel->reload());
    // The redraw may finish on later event-loop turns, so the test waits for filling to end.
    ASSERT_TRUE(testenv::wait_until([&] { return !panel->filling(); }));
    EXPECT_FALSE(panel->graphics_items.value("city")->data(MARK).isValid());
    EXPECT_EQ(panel->graphics_items.value("city")->pos().x(), 260);
    EXPECT_EQ(panel->entries()[0].name, QStringLiteral("臨安府"));
}

TEST_F(MapPanelTest, AFailedSaveKeepsTheDialogInputAndThePageAsShown) {
    open(map_page_fixture());
    const QByteArray before = testenv::read_file(paths.map());
    {
        // While full_disk lives, writes to map.json fail with ENOSPC.
        ScopedWriteFailure full_disk(paths.map(), ENOSPC);
        fills << [](MapEntryDialog& d) { d.name_edit->setText(QStringLiteral("金陵")); };
        panel->add_region_button->click();
        // The failed add keeps its dialog open; the duplicate and the confirmed delete fail in the
        // same way.
        EXPECT_EQ(dialogs_left_open, 1);
        panel->duplicate_entry("city");
        prompts.answers << true;
        panel->delete_entry("city");

        drag(centre_of("city"), {centre_of("city") + QPoint(20, 0)});
        EXPECT_FALSE(panel->flush_pending());
        EXPECT_TRUE(panel->dirty());
        // reload tries to save the pending move first; that fails too, so it returns false and
        // keeps the shape at 220.
        EXPECT_FALSE(panel->reload());  // keeps the move it could not save
        EXPECT_EQ(panel->graphics_items.value("city")->pos().x(), 220);
    }
    // Six messages in order: add, duplicate, delete confirmation, delete, flush, reload.
    EXPECT_EQ(prompts.titles(),
              (QStringList{QStringLiteral("地圖儲存失敗"), QStringLiteral("地圖儲存失敗"), QStringLiteral("確認刪除"),
                           QStringLiteral("地圖儲存失敗"), QStringLiteral("地圖儲存失敗"), QStringLiteral("地圖儲存失敗")}));
    EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("無法儲存地圖資料：")));
    EXPECT_EQ(testenv::read_file(paths.map()), before);
    // The page holds what it shows: three entries, the city moved and still pending.
    EXPECT_EQ(panel->entries().size(), 3);
    EXPECT_EQ(rows().size(), 3);
    EXPECT_EQ(panel->graphics_items.size(), 3);
    EXPECT_TRUE(panel->dirty());

    // Once saving works again the move goes out, and only the move.
    EXPECT_TRUE(panel->flush_pending());
    EXPECT_EQ(store.load_all().size(), 3);
    EXPECT_EQ(stored("city").x, 220);
}

TEST_F(MapPanelTest, ADamagedMapIsShownEmptyAndNeverWritten) {
    struct Case {
        const char* what;
        QByteArray content;
        QString message;
        bool followed_by_cause;
    };
    // An upper-case kind is refused, so the whole file counts as damaged.
    const QByteArray unknown_kind = R"({"entries": [{"kind": "City", "name": "臨安"}]})";
    QByteArray too_many = "[";
    // i runs from 0 to MAX_ENTRIES inclusive, one entry more than the limit.
    for (int i = 0; i <= MapRepository::MAX_ENTRIES; ++i) too_many += QByteArray(i ? "," : "") + R"({"kind": "city", "name": "城"})";
    too_many += "]";
    // followed_by_cause tells whether the reader's own error text follows the message.
    const std::vector<Case> cases = {
        {"not JSON", "{\"entries\": [", QStringLiteral("無法讀取地圖資料："), true},
        {"byte-order mark", "\xEF\xBB\xBF[]", QStringLiteral("無法讀取地圖資料："), true},
        {"entries not a list", R"({"entries": {}})", QStringLiteral("地圖資料必須是 JSON 清單。"), false},
        {"unknown kind", unknown_kind, QStringLiteral("地圖資料內容不正確：不支援的地圖項目類型。"), false},
        {"too many entries", too_many, QStringLiteral("地圖項目數量超過安全限制。"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.shown.clear();
        // Each case replaces the page from the case before through open_as_stored below.
        testenv::write_file(paths.map(), c.content);
        // A snapshot of the data folder, to show later that no file was written, renamed or added.
        const testenv::Files folder = testenv::files_under(paths.data_dir());
        open_as_stored();
        ASSERT_EQ(prompts.titles(), QStringList{QStringLiteral("地圖讀取失敗")});
        testenv::expect_store_message(prompts.shown[0].text, c.message, c.followed_by_cause);
        // Nothing from the damaged file is drawn or listed.
        EXPECT_TRUE(panel->graphics_items.isEmpty());
        EXPECT_EQ(panel->list->count(), 0);

        // Whatever the author does next, the file stays as it is.
        prompts.shown.clear();
        // Three ways to add, from the button, the canvas menu and the list menu, each refused with
        // the same message and no dialog.
        panel->add_city_button->click();
        menu_choice = QStringLiteral("新增地區");
        right_click(view_point(QPointF(300, 300)));
        // create_list_menu(nullptr) builds the menu for a click on no row; its action at index 1
        // must be refused as well.
        panel->create_list_menu(nullptr)->actions()[1]->trigger();
        // Nothing is pending, so flush and reload succeed without writing.
        EXPECT_TRUE(panel->flush_pending());
        EXPECT_EQ(prompts.titles(), QStringList(3, QStringLiteral("無法編輯")));
        EXPECT_EQ(prompts.shown[0].text,
                  QStringLiteral("地圖資料讀取失敗，為避免覆蓋原檔，請修正 map.json 後重新載入。"));
        EXPECT_TRUE(panel->reload());
        EXPECT_EQ(testenv::files_under(paths.data_dir()), folder);
        EXPECT_TRUE(fills.isEmpty());
    }
}

TEST_F(MapPanelTest, AMapDamagedAfterOpeningRefusesThePositionSave) {
    open(map_page_fixture());
    drag(centre_of("city"), {centre_of("city") + QPoint(20, 0)});
    // The file is broken after the page has read it.
    testenv::write_file(paths.map(), "{\"entries\": [");
    // The delayed save reads the file before writing, so the damage stops it: the file keeps its
    // broken text and the move stays pending.
    EXPECT_FALSE(panel->flush_pending());
    EXPECT_EQ(prompts.titles(), QStringList{QStringLiteral("地圖儲存失敗")});
    testenv::expect_store_message(prompts.shown[0].text, QStringLiteral("無法讀取地圖資料："), true);
    EXPECT_EQ(testenv::read_file(paths.map()), QByteArray("{\"entries\": ["));
    EXPECT_TRUE(panel->dirty());
}

// A map larger than two passes: the canvas is drawn over several turns, changes are refused
// meanwhile, and the page ends with the same canvas and list as a map drawn at once.
class MapPanelFillTest : public MapPanelTest {
protected:
    // More than two passes' worth of shapes, so drawing needs at least three turns.
    static constexpr int ENTRIES = 150;
    static_assert(ENTRIES > 2 * MapPanel::FILL_SHAPES_PER_PASS);

    // Cities stored in reverse name order, so that the list's sorting shows.
    static QList<MapEntry> fill_entries(const QString& prefix) {
        // Stored from the highest number down.
        QList<MapEntry> entries;
        for (int i = ENTRIES - 1; i >= 0; --i)
            entries << map_page_entry(prefix + QString::number(i), MapEntry::CITY, fill_name(prefix, i), 10 + i * 9,
                                      10 + i * 6, 26, 26);
        return entries;
    }
    static QString fill_name(const QString& prefix, int i) {
        // Zero-padded to three digits so text order equals number order, a000 to a149, with a000
        // first in the list.
        return prefix + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
    }
    int shapes_in_scene() const {
        int count = 0;
        // Counts whole shapes only, not their outlines and labels, so shapes left over from an
        // older fill would raise the count.
        for (const QGraphicsItem* item : panel->scene->items()) count += item->type() == MapGraphicsItem::Type;
        return count;
    }
    void expect_filled(const QString& prefix, int extra = 0) {
        ASSERT_TRUE(testenv::wait_until([&] { return !panel->filling(); }));
        // Canvas updates are off while filling and must be on again afterwards.
        EXPECT_TRUE(panel->view->viewport()->updatesEnabled());
        EXPECT_EQ(panel->status_label->text(), QStringLiteral("地區 0｜勢力 0｜城市 %1").arg(ENTRIES + extra));
        // Exactly one shape per entry: nothing of a superseded fill is left on the canvas.
        EXPECT_EQ(shapes_in_scene(), ENTRIES + extra);
        ASSERT_EQ(panel->graphics_items.size(), ENTRIES + extra);
        for (const MapEntry& entry : panel->entries())
            EXPECT_EQ(panel->graphics_items.value(entry.entry_id)->pos(), QPointF(entry.x, entry.y))
                << entry.name.toStdString();
        ASSERT_EQ(panel->list->count(), ENTRIES + extra);
        EXPECT_EQ(panel->list->item(0)->text(), QStringLiteral("城市｜") + fill_name(prefix, 0));
    }
};

// Built directly rather than through open_as_stored, so no event has run when the checks below
// look at the page.
TEST_F(MapPanelFillTest, ABigMapIsDrawnOverSeveralTurnsAndRefusesChangesMeanwhile) {
    store.save_all(fill_entries("a"));
    panel = std::make_unique<MapPanel>(store);
    panel->on_dialog_shown = testenv::fill_and_save(fills, dialogs_left_open);
    ASSERT_TRUE(panel->filling());
    // Only the first pass of shapes is drawn during construction.
    EXPECT_EQ(panel->graphics_items.size(), MapPanel::FILL_SHAPES_PER_PASS);
    EXPECT_FALSE(panel->view->viewport()->updatesEnabled());
    EXPECT_EQ(panel->status_label->text(), QStringLiteral("地區 0｜勢力 0｜城市 150｜繪製中…"));
    // Changes are refused while filling: no dialog opens, and each try shows a message.
    panel->add_entry(MapEntry::CITY);
    panel->delete_entry("a3");
    EXPECT_EQ(prompts.titles(), (QStringList{QStringLiteral("無法編輯"), QStringLiteral("無法編輯")}));
    EXPECT_EQ(prompts.shown[0].text, QStringLiteral("地圖資料尚在讀取中，請等讀取完成後再編輯。"));
    EXPECT_EQ(dialogs_left_open, 0);
    expect_filled("a");
    // The refused delete left the store as it was.
    EXPECT_EQ(store.load_all().size(), ENTRIES);

    // Once drawn, the page writes again.
    fills << [](MapEntryDialog& d) { d.name_edit->setText(QStringLiteral("旅站")); };
    panel->add_entry(MapEntry::CITY);
    EXPECT_EQ(store.load_all().size(), ENTRIES + 1);
}

TEST_F(MapPanelFillTest, AReadDuringAFillShowsTheNewerMapOnceAndKeepsTheSelection) {
    open(fill_entries("a"));
    expect_filled("a");
    // a5 is selected before the store changes.
    panel->select_entry("a5");
    const auto with_a5 = [](const QString& name) {
        QList<MapEntry> entries = fill_entries("b");
        entries << map_page_entry("a5", MapEntry::CITY, name, 300, 300, 26, 26);
        return entries;
    };
    // The first reload starts a fill of the b map with a5 renamed; a second save and reload before
    // that fill ends replace it, and the page ends with one shape per entry.
    store.save_all(with_a5(QStringLiteral("途中")));
    ASSERT_TRUE(panel->reload());
    ASSERT_TRUE(panel->filling());
    // A second read before the first fill ended: the older fill stops where it was.
    store.save_all(with_a5(QStringLiteral("留下")));
    // Runs pending events once while the first fill is still going.
    QCoreApplication::processEvents();
    ASSERT_TRUE(panel->filling());
    ASSERT_TRUE(panel->reload());
    expect_filled("b", 1);
    ASSERT_NE(panel->list->currentItem(), nullptr);
    // The selection follows a5 across both reloads and shows its newest name.
    EXPECT_EQ(panel->list->currentItem()->text(), QStringLiteral("城市｜留下"));
    EXPECT_EQ(panel->selected_entry()->name, QStringLiteral("留下"));
    EXPECT_EQ(panel->details->toPlainText(), panel->selected_entry()->to_context());
}

}  // namespace
