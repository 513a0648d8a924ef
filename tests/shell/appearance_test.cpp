/*
 * Tests a manager that keeps writing preferences per theme in QSettings and applies a day or night
 * palette and style sheet to the whole application. The fixture builds the manager lazily on a
 * private INI file, so a test can seed settings before the first read, and it restores the
 * application palette and style sheet afterwards. Most tests are tables of stored or passed
 * values, each traced to the clamped whole number, default or ValueError it must give. Keys take
 * the form appearance/<theme>/<name>, and an older key without a theme still serves the font size.
 * The last tests polish and grab real widgets under each sheet to check colours, arrows and how
 * much of a combo item shows.
 */
#include "app/appearance.h"
#include "app/common/json_text.h"

#include "app/common/errors.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QRegularExpression>
#include <QSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {


// The day and night font size keys, and the older key without a theme that both fall back on.
const QString DAY_SIZE = "appearance/day/writing_font_size";
const QString NIGHT_SIZE = "appearance/night/writing_font_size";
const QString OLDER_SIZE = "appearance/writing_font_size";

// A manager on a private settings file; the application's palette and style sheet are restored
// afterwards so that no theme leaks into other tests.
class AppearanceManagerTest : public ::testing::Test {
protected:
    // The settings file lives in the temporary folder; palette and style sheet are captured before
    // any manager can change them.
    AppearanceManagerTest()
        : settings_(folder_.file("settings.ini"), QSettings::IniFormat),
          saved_palette_(QApplication::palette()),
          saved_style_sheet_(qApp->styleSheet()) {}
    // Restoring here keeps one test's theme from colouring the widgets of the next test.
    ~AppearanceManagerTest() override {
        qApp->setStyleSheet(saved_style_sheet_);
        QApplication::setPalette(saved_palette_);
    }

    // Created on first use, so a test can write settings_ beforehand; the same manager then serves
    // the rest of the test, and the loops below show that it still sees later changes to
    // settings_.
    AppearanceManager& manager() {
        if (!manager_) manager_ = std::make_unique<AppearanceManager>(&settings_);
        return *manager_;
    }

    // folder_ is declared first so its file exists when settings_ is built; manager_ is declared
    // last so it is destroyed before the settings it points at.
    TempFolder folder_;
    QSettings settings_;
    QPalette saved_palette_;
    QString saved_style_sheet_;
    std::unique_ptr<AppearanceManager> manager_;
};

TEST_F(AppearanceManagerTest, StoredThemeReadsCaseInsensitivelyElseDay) {
    // An invalid QVariant means the key is absent; only day or night in any letter case picks a
    // theme, while "sepia", an empty string or the number 3 all give day.
    const std::vector<std::pair<QVariant, QString>> cases = {
        {QVariant(), "day"},         {"Night", "night"}, {"NIGHT", "night"}, {"night", "night"},
        {"Day", "day"},              {"sepia", "day"},   {"", "day"},        {3, "day"},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(to_std(stored.toString()));
        // Removing the key first keeps an absent case from seeing the value left by the previous
        // case.
        settings_.remove(AppearanceManager::THEME_KEY);
        if (stored.isValid()) settings_.setValue(AppearanceManager::THEME_KEY, stored);
        EXPECT_EQ(to_std(manager().theme()), to_std(expected));
        // The key follows the theme just read, so a stored "NIGHT" gives appearance/night/x.
        EXPECT_EQ(to_std(manager()._theme_key("x")), to_std("appearance/" + expected + "/x"));
    }
    // A theme passed explicitly overrides the stored one.
    EXPECT_EQ(to_std(manager()._theme_key("x", "night")), "appearance/night/x");

    settings_.setValue(AppearanceManager::THEME_KEY, "Night");
    // With no argument apply_theme uses the stored theme, lowercased, and installs the night
    // sheet.
    EXPECT_EQ(to_std(manager().apply_theme()), "night");
    EXPECT_EQ(qApp->styleSheet(), AppearanceManager::NIGHT_STYLE_SHEET);
}

TEST_F(AppearanceManagerTest, StoredNumbersAreReadWholeAndClamped) {
    struct Case {
        const char* what;
        QString key;
        QVariant stored;
        std::function<int(AppearanceManager&)> read;
        int expected;
    };
    const auto size = [](AppearanceManager& m) { return m.writing_font_size(); };
    const auto spacing = [](AppearanceManager& m) { return m.writing_line_spacing(); };
    const auto width = [](AppearanceManager& m) { return m.writing_editor_width(); };
    const QString spacing_key = "appearance/day/writing_line_spacing";
    const QString width_key = "appearance/day/writing_editor_width";
    // Font size is held to 10..32 with default 15 and spacing to 100..220 with default 130; text
    // is trimmed, so " 18 " reads as 18, while "18.5" or a word falls to the default and a number
    // too large for an int still clamps to 32. Width accepts only 0, 720, 900 or 1100: 800 gives
    // the default 900, though 720 is nearer.
    const std::vector<Case> cases = {
        {"size missing", DAY_SIZE, QVariant(), size, 15},
        {"size 40", DAY_SIZE, 40, size, 32},
        {"size 3", DAY_SIZE, 3, size, 10},
        {"size text of a number", DAY_SIZE, " 18 ", size, 18},
        {"size not a number", DAY_SIZE, "big", size, 15},
        {"size with a fraction", DAY_SIZE, "18.5", size, 15},
        {"size far too large", DAY_SIZE, "99999999999999999999999", size, 32},
        {"spacing missing", spacing_key, QVariant(), spacing, 130},
        {"spacing 300", spacing_key, 300, spacing, 220},
        {"spacing -5", spacing_key, -5, spacing, 100},
        {"spacing not a number", spacing_key, "wide", spacing, 130},
        {"width 800 is not the nearest", width_key, 800, width, 900},
        {"width 0 stretches", width_key, 0, width, 0},
        {"width 720", width_key, "720", width, 720},
        {"width 1100", width_key, 1100, width, 1100},
        {"width not a number", width_key, "full", width, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings_.remove(c.key);
        if (c.stored.isValid()) settings_.setValue(c.key, c.stored);
        EXPECT_EQ(c.read(manager()), c.expected);
    }
    // With nothing stored, the result is still held within 100..220, so 500 comes back as 220.
    EXPECT_EQ(manager()._bounded_setting("appearance/none", 500, 100, 220), 220);
}

// Traces the older key: 18 stored there serves day and night, until night stores 22 of its own;
// day keeps reading 18 until it stores 12.
TEST_F(AppearanceManagerTest, OlderFontSizeServesBothThemesUntilEachStoresItsOwn) {
    settings_.setValue(OLDER_SIZE, 18);
    EXPECT_EQ(manager().writing_font_size(), 18);
    manager().apply_theme("night");
    EXPECT_EQ(manager().writing_font_size(), 18);

    EXPECT_EQ(manager().set_writing_font_size(22), 22);
    manager().apply_theme("day");
    EXPECT_EQ(manager().writing_font_size(), 18);
    EXPECT_EQ(manager().set_writing_font_size(12), 12);
    EXPECT_EQ(manager().writing_font_size(), 12);

    // Reset removes the day keys, so the size falls back again to the untouched older key's 18;
    // night's 22 stays.
    EXPECT_EQ(manager().reset_writing_preferences().font_size, 18);
    EXPECT_EQ(settings_.value(OLDER_SIZE).toInt(), 18);
    EXPECT_EQ(settings_.value(NIGHT_SIZE).toInt(), 22);
    // A theme key that holds junk does not fall back to the older key.
    settings_.setValue(DAY_SIZE, "junk");
    EXPECT_EQ(manager().writing_font_size(), 15);
}

TEST_F(AppearanceManagerTest, SettersStoreTheConvertedValueUnderTheCurrentTheme) {
    struct Case {
        const char* what;
        std::function<int(AppearanceManager&)> set;
        QString key;
        int expected;
    };
    // Each setter returns the clamped value it stores and accepts text "16" or the whole float
    // 17.0 as well as an int.
    const std::vector<Case> cases = {
        {"size 40", [](auto& m) { return m.set_writing_font_size(40); }, DAY_SIZE, 32},
        {"size 3", [](auto& m) { return m.set_writing_font_size(3); }, DAY_SIZE, 10},
        {"size as text", [](auto& m) { return m.set_writing_font_size("16"); }, DAY_SIZE, 16},
        {"size as whole float", [](auto& m) { return m.set_writing_font_size(17.0); }, DAY_SIZE, 17},
        {"spacing 250", [](auto& m) { return m.set_writing_line_spacing(250); },
         "appearance/day/writing_line_spacing", 220},
        {"spacing 99", [](auto& m) { return m.set_writing_line_spacing(99); },
         "appearance/day/writing_line_spacing", 100},
        {"width 800", [](auto& m) { return m.set_writing_editor_width(800); },
         "appearance/day/writing_editor_width", 900},
        {"width 720", [](auto& m) { return m.set_writing_editor_width("720"); },
         "appearance/day/writing_editor_width", 720},
        {"width 0", [](auto& m) { return m.set_writing_editor_width(0); },
         "appearance/day/writing_editor_width", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.set(manager()), c.expected);
        // The stored value is checked under the day key because the theme never changes in this
        // test.
        EXPECT_EQ(settings_.value(c.key).toInt(), c.expected);
    }
}

TEST_F(AppearanceManagerTest, SettersRefuseWhatIsNotAWholeNumber) {
    using Setter = std::function<void(AppearanceManager&, const QVariant&)>;
    const std::vector<std::pair<Setter, QString>> setters = {
        {[](auto& m, const QVariant& v) { m.set_writing_font_size(v); }, DAY_SIZE},
        {[](auto& m, const QVariant& v) { m.set_writing_line_spacing(v); },
         "appearance/day/writing_line_spacing"},
        {[](auto& m, const QVariant& v) { m.set_writing_editor_width(v); },
         "appearance/day/writing_editor_width"},
    };
    for (const auto& [set, key] : setters) {
        // Refused inputs: non-numeric text, the fraction 12.5, an invalid QVariant and an empty
        // string; none may leave a key behind.
        for (const QVariant& value : {QVariant("大"), QVariant(12.5), QVariant(), QVariant("")}) {
            SCOPED_TRACE(to_std(key + " <- " + value.toString()));
            EXPECT_THROW(set(manager(), value), ValueError);
            EXPECT_FALSE(settings_.contains(key));
        }
    }
    // The refusal's message must mention 整數.
    try {
        manager().set_writing_font_size("大");
        FAIL();
    } catch (const ValueError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("整數"))) << to_std(error.message());
    }
}

TEST_F(AppearanceManagerTest, BlankFontFamilyMeansTheApplicationFont) {
    const QString app_family = QApplication::font().family();
    // An empty application family would let the checks below pass on two empty strings.
    ASSERT_FALSE(app_family.isEmpty());
    EXPECT_EQ(to_std(manager().writing_font_family()), to_std(app_family));
    // Spaces, the ideographic space U+3000 and a newline count as blank, and the application
    // family itself is what gets stored.
    EXPECT_EQ(to_std(manager().set_writing_font_family(QStringLiteral(" \u3000\n"))), to_std(app_family));
    EXPECT_EQ(to_std(settings_.value("appearance/day/writing_font_family").toString()),
              to_std(app_family));
    // Ideographic spaces are trimmed like ASCII ones, both when stored and when read back below.
    EXPECT_EQ(to_std(manager().set_writing_font_family(QStringLiteral("　標楷體 "))),
              to_std(QStringLiteral("標楷體")));
    settings_.setValue("appearance/day/writing_font_family", "   ");
    EXPECT_EQ(to_std(manager().writing_font_family()), to_std(app_family));
    settings_.setValue("appearance/day/writing_font_family", QStringLiteral(" 新細明體\u3000"));
    EXPECT_EQ(to_std(manager().writing_font_family()), to_std(QStringLiteral("新細明體")));
}

TEST_F(AppearanceManagerTest, EachThemeKeepsItsOwnPreferences) {
    // Night's spacing and family are stored under night keys, so the day changes below leave them
    // as they are.
    manager().apply_theme("night");
    manager().set_writing_line_spacing(200);
    manager().set_writing_font_family("Noto Serif CJK TC");
    manager().apply_theme("day");
    EXPECT_EQ(manager().set_writing_line_spacing(150), 150);
    EXPECT_EQ(settings_.value("appearance/night/writing_line_spacing").toInt(), 200);
    EXPECT_EQ(manager().writing_line_spacing(), 150);

    manager().set_writing_font_size(20);
    manager().set_writing_editor_width(1100);
    // Reset returns every default and removes all four day keys, while night's values survive.
    const WritingPreferences after_reset = manager().reset_writing_preferences();
    EXPECT_EQ(to_std(after_reset.font_family), to_std(QApplication::font().family()));
    EXPECT_EQ(after_reset.font_size, 15);
    EXPECT_EQ(after_reset.line_spacing, 130);
    EXPECT_EQ(after_reset.editor_width, 900);
    for (const char* name : {"writing_font_size", "writing_font_family", "writing_line_spacing",
                             "writing_editor_width"})
        EXPECT_FALSE(settings_.contains(QString("appearance/day/") + name)) << name;

    manager().apply_theme("night");
    const WritingPreferences night = manager().writing_preferences();
    EXPECT_EQ(night.line_spacing, 200);
    EXPECT_EQ(to_std(night.font_family), "Noto Serif CJK TC");
}

TEST_F(AppearanceManagerTest, UnsupportedThemeChangesNothing) {
    manager().apply_theme("night");
    // " day" is refused too: unlike stored values, the argument is not trimmed. The error names
    // the given theme, and the stored theme and night sheet stay in place.
    for (const QString& theme : {QString("sepia"), QString(""), QString(" day")}) {
        try {
            manager().apply_theme(theme);
            ADD_FAILURE() << "accepted " << to_std(theme);
        } catch (const ValueError& error) {
            EXPECT_EQ(to_std(error.message()), to_std(QStringLiteral("不支援的觀看模式：") + theme));
        }
        EXPECT_EQ(to_std(settings_.value(AppearanceManager::THEME_KEY).toString()), "night");
        EXPECT_EQ(qApp->styleSheet(), AppearanceManager::NIGHT_STYLE_SHEET);
    }
}

TEST_F(AppearanceManagerTest, NightAndBackToDayRestoresTheStandardPalette) {
    // Captured before anything is applied, to prove that day restores the style's own palette
    // exactly.
    const QPalette standard = QApplication::style()->standardPalette();
    EXPECT_EQ(to_std(manager().apply_theme("Night")), "night");
    EXPECT_EQ(to_std(settings_.value(AppearanceManager::THEME_KEY).toString()), "night");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#20242B"));
    EXPECT_EQ(qApp->styleSheet(), AppearanceManager::NIGHT_STYLE_SHEET);

    EXPECT_EQ(to_std(manager().apply_theme("day")), "day");
    EXPECT_TRUE(QApplication::palette() == standard);
    EXPECT_EQ(qApp->styleSheet(), AppearanceManager::DAY_STYLE_SHEET);
    // The day sheet must hold none of the night colours and no QWidget selector that would restyle
    // every widget.
    for (const char* dark : {"#20242B", "#171A1F", "#252A32", "QWidget"})
        EXPECT_FALSE(qApp->styleSheet().contains(dark)) << dark;
}

TEST_F(AppearanceManagerTest, NightPaletteIsTheSameInEveryColourGroup) {
    // Every role must have one colour in the active, inactive and disabled groups alike.
    const QPalette night = AppearanceManager::_night_palette();
    const QPalette::ColorRole roles[] = {
        QPalette::Window,     QPalette::WindowText, QPalette::Base,        QPalette::AlternateBase,
        QPalette::ToolTipBase, QPalette::ToolTipText, QPalette::Text,      QPalette::Button,
        QPalette::ButtonText, QPalette::BrightText, QPalette::Link,        QPalette::Highlight,
        QPalette::HighlightedText, QPalette::PlaceholderText};
    for (QPalette::ColorRole role : roles) {
        const QColor active = night.color(QPalette::Active, role);
        EXPECT_EQ(night.color(QPalette::Inactive, role), active) << "role " << role;
        EXPECT_EQ(night.color(QPalette::Disabled, role), active) << "role " << role;
    }
    EXPECT_EQ(to_std(night.color(QPalette::Disabled, QPalette::Base).name()), "#171a1f");
    EXPECT_EQ(to_std(night.color(QPalette::Inactive, QPalette::Highlight).name()), "#3e78b2");
    EXPECT_EQ(to_std(night.color(QPalette::Disabled, QPalette::PlaceholderText).name()), "#929caa");
}

// Polishes widgets under a style sheet and reports any parse complaint of Qt.
QStringList g_style_warnings;
// A message handler is a plain function pointer with no context, hence the global list; only
// messages mentioning a stylesheet are kept.
void collect_style_warnings(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (message.contains("stylesheet", Qt::CaseInsensitive)) g_style_warnings << message;
}

TEST_F(AppearanceManagerTest, StyleSheetsParseAndColourTheMarkedWidgets) {
    struct Case {
        const QString* sheet;
        const char* muted;
        const char* accent;
    };
    // Sheets are held by pointer so the night case can be recognised by address further down.
    for (const Case& c : {Case{&AppearanceManager::DAY_STYLE_SHEET, "#666666", "#315f75"},
                          Case{&AppearanceManager::NIGHT_STYLE_SHEET, "#aeb7c3", "#8bc5df"}}) {
        g_style_warnings.clear();
        // The handler is installed only while polishing and then restored, so other messages keep
        // their usual handler.
        const QtMessageHandler previous = qInstallMessageHandler(collect_style_warnings);
        QWidget page;
        page.setStyleSheet(*c.sheet);
        auto* muted = new QLabel("muted", &page);
        muted->setProperty("mutedText", true);
        auto* accent = new QLabel("accent", &page);
        accent->setProperty("accentText", true);
        auto* plain = new QLabel("plain", &page);
        auto* editor = new QLineEdit(&page);
        auto* card = new QPushButton("card", &page);
        card->setProperty("homeCard", true);
        page.ensurePolished();
        // Polishing each child applies the sheet to it now, which is when Qt reports what it
        // cannot parse.
        for (QWidget* w : page.findChildren<QWidget*>()) w->ensurePolished();
        qInstallMessageHandler(previous);

        EXPECT_TRUE(g_style_warnings.isEmpty()) << to_std(g_style_warnings.join('\n'));
        EXPECT_EQ(to_std(muted->palette().color(QPalette::WindowText).name()), c.muted);
        EXPECT_EQ(to_std(accent->palette().color(QPalette::WindowText).name()), c.accent);
        // The plain label must differ in colour, proving that the mutedText property is what
        // colours the muted one.
        EXPECT_NE(plain->palette().color(QPalette::WindowText),
                  muted->palette().color(QPalette::WindowText));
        // Cards marked homeCard get a 15-pixel font of weight 600 under both sheets.
        EXPECT_EQ(card->font().pixelSize(), 15);
        EXPECT_EQ(card->font().weight(), 600);
        if (c.sheet == &AppearanceManager::NIGHT_STYLE_SHEET) {
            EXPECT_EQ(to_std(editor->palette().color(QPalette::Base).name()), "#171a1f");
            EXPECT_EQ(to_std(editor->palette().color(QPalette::Text).name()), "#f0f2f5");
            EXPECT_EQ(to_std(plain->palette().color(QPalette::WindowText).name()), "#e7ebf0");
        }
    }
}

// Light pixels (the night theme's arrows and text) in a column band of an image.
int light_pixels(const QImage& image, int left, int top, int bottom) {
    // Counts pixels whose grey value is above 0xC0 in the columns from left to the right edge and
    // the rows from top up to but not including bottom.
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 0xC0) ++count;
    return count;
}

TEST_F(AppearanceManagerTest, NightControlsShowTheirArrowsAndWholeItems) {
    // Every image that the night sheet names is built into the program.
    static const QRegularExpression url(QStringLiteral("url\\(([^)]+)\\)"));
    int images = 0;
    for (auto it = url.globalMatch(AppearanceManager::NIGHT_STYLE_SHEET); it.hasNext(); ++images) {
        const QString path = it.next().captured(1);
        EXPECT_FALSE(QImage(path).isNull()) << to_std(path);
    }
    EXPECT_GT(images, 0);

    QWidget page;
    page.setStyleSheet(AppearanceManager::NIGHT_STYLE_SHEET);
    auto* layout = new QHBoxLayout(&page);
    auto* spin = new QSpinBox(&page);
    spin->setRange(10, 32);
    spin->setValue(20);
    spin->setSuffix(QStringLiteral(" pt"));
    auto* combo = new QComboBox(&page);
    combo->addItem(QStringLiteral("☀ 日間"));
    combo->addItem(QStringLiteral("🌙 夜間"));
    combo->setCurrentIndex(1);
    layout->addWidget(spin);
    layout->addWidget(combo);
    layout->addStretch();
    // The page is laid out at its size hint so the combo box first draws at its own width.
    page.resize(page.sizeHint());
    page.show();

    // Both arrows of the spin box are drawn, light on the dark buttons beside the text.
    const QImage shot = spin->grab().toImage();
    // Only the columns from 14 pixels left of the right edge are counted: the top half must show
    // one arrow and the bottom half the other.
    const int buttons = shot.width() - 14;
    EXPECT_GT(light_pixels(shot, buttons, 0, shot.height() / 2), 0);
    EXPECT_GT(light_pixels(shot, buttons, shot.height() / 2, shot.height()), 0);

    // The theme selector at its own size shows as much of its item as with room to spare (its
    // width comes from a measure of the text that falls short for a colour emoji).
    const QImage own = combo->grab().toImage();
    // Widened by 80 pixels to get the item drawn whole; the own-size grab must keep at least 97
    // percent of its light pixels, so a whole of 1000 needs 970.
    combo->setFixedWidth(combo->width() + 80);
    const QImage roomy = combo->grab().toImage();
    const int shown = light_pixels(own, 0, 0, own.height());
    const int whole = light_pixels(roomy, 0, 0, roomy.height());
    EXPECT_GT(whole, 0);
    EXPECT_GE(shown, whole * 97 / 100) << shown << " of " << whole;
    page.hide();
}

// Without a store passed in, the manager uses the application's default QSettings store.
TEST(AppearanceManagerDefaultStoreTest, UsesTheApplicationSettingsStore) {
    testenv::clear_settings();
    {
        // The scope ends before the manager is built, so this QSettings is destroyed and its
        // values written first.
        QSettings store("Solvane", "SolvaneNovel");
        store.setValue("appearance/theme", "night");
        store.setValue("appearance/night/writing_editor_width", 720);
    }
    AppearanceManager manager;
    EXPECT_EQ(to_std(manager.theme()), "night");
    EXPECT_EQ(manager.writing_editor_width(), 720);
    EXPECT_EQ(manager.set_writing_line_spacing(150), 150);
    EXPECT_EQ(QSettings("Solvane", "SolvaneNovel").value("appearance/night/writing_line_spacing").toInt(),
              150);
    // Cleared again so the values written here do not reach later tests.
    testenv::clear_settings();
}

}  // namespace
