#include "app/ui/page_teardown.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

// A page with a focused field and a scene of two selected shapes, whose connections note each call
// in a list outside it (so that a call on the way out touches nothing of the page).
class TeardownProbePage : public QWidget {
public:
    TeardownProbePage(QStringList& calls, bool disconnect_on_teardown) : disconnect_on_teardown_(disconnect_on_teardown) {
        auto* layout = new QVBoxLayout(this);
        field = new QLineEdit;
        layout->addWidget(field);
        scene = new QGraphicsScene(this);
        for (int i = 0; i < 2; ++i) {
            QGraphicsRectItem* shape = scene->addRect(20 * i, 0, 10, 10);
            shape->setFlag(QGraphicsItem::ItemIsSelectable);
            shape->setSelected(true);
        }
        connect(field, &QLineEdit::editingFinished, this, [&calls] { calls << QStringLiteral("editingFinished"); });
        connect(scene, &QGraphicsScene::selectionChanged, this, [&calls] { calls << QStringLiteral("selectionChanged"); });
    }
    ~TeardownProbePage() override {
        if (disconnect_on_teardown_) disconnect_descendants(this);
    }

    QLineEdit* field = nullptr;
    QGraphicsScene* scene = nullptr;

private:
    bool disconnect_on_teardown_;
};

}  // namespace

TEST(PageTeardownTest, WhatChildrenSendOnTheWayOutNoLongerReachesThePage) {
    for (const bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect ? "with the disconnect" : "without it");
        QStringList calls;
        auto page = std::make_unique<TeardownProbePage>(calls, disconnect);
        page->show();
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        page->field->setFocus();
        ASSERT_TRUE(page->field->hasFocus());
        QObject outside;
        int seen_outside = 0;
        QObject::connect(page->scene, &QGraphicsScene::selectionChanged, &outside, [&seen_outside] { ++seen_outside; });

        page.reset();
        if (disconnect) {
            EXPECT_TRUE(calls.isEmpty()) << calls.join(',').toStdString();
        } else {
            // Without it the page gets these while it is half-destroyed.
            EXPECT_TRUE(calls.contains(QStringLiteral("selectionChanged"))) << calls.join(',').toStdString();
        }
        // Only the connections to the page are cut.
        EXPECT_GT(seen_outside, 0);
    }
}
