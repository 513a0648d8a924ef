#include "app/appearance.h"
#include "app/common/json_text.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {


// The set-up changes the whole process; each case puts the font, the locale and the translators
// back, so that the other tests of this program run as before.
class TraditionalChineseTest : public ::testing::Test {
protected:
    ~TraditionalChineseTest() override {
        for (QTranslator* translator : qApp->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly)) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
        QApplication::setFont(saved_font_);
        QLocale::setDefault(saved_locale_);
    }

    const QFont saved_font_ = QApplication::font();
    const QLocale saved_locale_;
};

// The drawn glyphs of `text` in `font`, cut to their ink, so that faces with other line metrics
// compare by the shapes alone.
QImage ink(const QFont& base, const QString& text) {
    QFont font = base;
    font.setPixelSize(40);
    QImage image(240, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(10, 0, 230, 80), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.end();
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) box |= QRect(x, y, 1, 1);
    return image.copy(box);
}

QFont face(const QString& family) {
    QFont font;
    font.setFamilies({family});
    return font;
}

TEST_F(TraditionalChineseTest, TaiwanLocaleAndQtsOwnDialogsInTraditionalChinese) {
    install_traditional_chinese(*qApp);
    install_traditional_chinese(*qApp);  // a second call stacks no second translation
    EXPECT_EQ(to_std(QLocale().name()), "zh_TW");
    EXPECT_EQ(qApp->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(to_std(QCoreApplication::translate("QPlatformTheme", "Cancel")), to_std(QStringLiteral("取消")));

    QMessageBox box(QMessageBox::Question, QStringLiteral("問題"), QStringLiteral("要儲存嗎？"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(to_std(box.button(QMessageBox::Ok)->text()), to_std(QStringLiteral("確定")));
    EXPECT_EQ(to_std(box.button(QMessageBox::Cancel)->text()), to_std(QStringLiteral("取消")));
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().startsWith(QStringLiteral("是"))) << to_std(box.button(QMessageBox::Yes)->text());
    EXPECT_TRUE(box.button(QMessageBox::No)->text().startsWith(QStringLiteral("否"))) << to_std(box.button(QMessageBox::No)->text());
}

TEST_F(TraditionalChineseTest, ChineseTakesTheTraditionalFormsWhateverFaceAWidgetNames) {
    const QString sans = traditional_chinese_sans_family();
    const QString serif = traditional_chinese_serif_family();
    const QString simplified = QStringLiteral("Noto Sans CJK SC");
    const QStringList installed = QFontDatabase::families();
    if (sans.isEmpty() || serif.isEmpty() || !installed.contains(simplified))
        GTEST_SKIP() << "the Noto CJK faces are not installed";

    install_traditional_chinese(*qApp);
    EXPECT_EQ(to_std(QApplication::font().families().value(0)), to_std(sans));

    // 戶 and the placement of ，。 differ between the Traditional and the Simplified forms.
    const QString text = QStringLiteral("戶，。");
    const QImage traditional = ink(face(sans), text);
    const QImage traditional_serif = ink(face(serif), text);
    ASSERT_NE(traditional, ink(face(simplified), text));

    struct Case {
        QString family;  // empty: the application font
        const QImage* expected;
    };
    QList<Case> cases = {{QString(), &traditional},
                         {QStringLiteral("Sans Serif"), &traditional},
                         {QStringLiteral("Serif"), &traditional_serif}};
    // Faces without Chinese glyphs, as the author may pick for the chapter text.
    for (const char* latin : {"DejaVu Sans", "DejaVu Serif"})
        if (installed.contains(QLatin1String(latin)))
            cases.append({QLatin1String(latin), QLatin1String(latin).contains(QLatin1String("Serif"))
                                                    ? &traditional_serif
                                                    : &traditional});
    for (const Case& c : cases) {
        SCOPED_TRACE(to_std(c.family.isEmpty() ? QStringLiteral("application font") : c.family));
        QFont font = QApplication::font();
        if (!c.family.isEmpty()) font.setFamily(c.family);
        EXPECT_TRUE(ink(font, text) == *c.expected);
    }
}

}  // namespace
