// The real message boxes of the default prompter, driven offscreen.
#include "app/ui/prompter.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs `show` while a timer waits for its box, notes how the box shows its text and presses the
// box's first button. Gives the box's text format (Qt::AutoText when no box opened).
Qt::TextFormat format_of_box(const std::function<void()>& show) {
    Qt::TextFormat format = Qt::AutoText;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        format = box->textFormat();
        box->done(0);
    });
    closer.start(5);
    show();
    return format;
}

}  // namespace

TEST(PrompterTest, MessagesAreShownAsPlainTextNeverAsMarkup) {
    // A model's answer or a file name may look like markup; the author must see it as written.
    const QString text = QStringLiteral("<b>AI 回答</b><img src=x>");
    Prompter& real = prompter();
    EXPECT_EQ(format_of_box([&] { real.information(nullptr, QStringLiteral("標題"), text); }), Qt::PlainText);
    EXPECT_EQ(format_of_box([&] { real.warning(nullptr, QStringLiteral("標題"), text); }), Qt::PlainText);
    EXPECT_EQ(format_of_box([&] { real.critical(nullptr, QStringLiteral("標題"), text); }), Qt::PlainText);
    EXPECT_EQ(format_of_box([&] { real.question(nullptr, QStringLiteral("標題"), text); }), Qt::PlainText);
    Prompter::Choice choice;
    choice.title = QStringLiteral("標題");
    choice.text = text;
    choice.buttons = {{QStringLiteral("好"), QMessageBox::AcceptRole}};
    EXPECT_EQ(format_of_box([&] { real.choose(nullptr, choice); }), Qt::PlainText);
}
