#pragma once
// Day and night themes of the whole application, and the author's writing display preferences
// (font, size, line spacing, editor width of the chapter text), kept separately per theme.
#include <QPalette>
#include <QString>

#include <array>
#include <memory>

class QApplication;
class QSettings;
class QVariant;

// Sets the running application up for Traditional Chinese, once, before any window exists:
// Taiwan as the default locale, Qt's own zh_TW translation of its standard dialogs and buttons,
// and fonts whose Chinese glyphs take the Traditional forms (戶, centred ，。) whatever face a
// widget names: the application font starts with the installed Traditional Chinese sans face, and
// every other family falls back to a Traditional Chinese face for the characters it lacks.
void install_traditional_chinese(QApplication& application);

// The first installed face of each kind; empty when none is installed.
QString traditional_chinese_sans_family();
QString traditional_chinese_serif_family();

// The named arguments of the chapter editor's set_writing_preferences.
struct WritingPreferences {
    QString font_family;
    int font_size = 0;
    int line_spacing = 0;
    int editor_width = 0;
};

class AppearanceManager {
public:
    static constexpr const char* DAY_THEME = "day";
    static constexpr const char* NIGHT_THEME = "night";
    static constexpr int DEFAULT_WRITING_FONT_SIZE = 15;
    static constexpr int MIN_WRITING_FONT_SIZE = 10;
    static constexpr int MAX_WRITING_FONT_SIZE = 32;
    static constexpr int DEFAULT_LINE_SPACING = 130;  // percent of the normal line height
    static constexpr int MIN_LINE_SPACING = 100;
    static constexpr int MAX_LINE_SPACING = 220;
    static constexpr int DEFAULT_EDITOR_WIDTH = 900;  // pixels
    // 0: the editor stretches with the window.
    static constexpr std::array<int, 4> EDITOR_WIDTHS{0, 720, 900, 1100};

    static constexpr const char* THEME_KEY = "appearance/theme";
    static constexpr const char* FONT_FAMILY_KEY = "writing_font_family";
    static constexpr const char* LINE_SPACING_KEY = "writing_line_spacing";
    static constexpr const char* EDITOR_WIDTH_KEY = "writing_editor_width";
    // The font size of both themes before each theme kept its own; read as a fallback only.
    static constexpr const char* WRITING_FONT_SIZE_KEY = "appearance/writing_font_size";

    static const QString NIGHT_STYLE_SHEET;
    static const QString DAY_STYLE_SHEET;

    // Without settings: QSettings("Solvane", "SolvaneNovel"), owned here. Without an application:
    // the running one (none: themes are only stored, never applied).
    explicit AppearanceManager(QSettings* settings = nullptr, QApplication* application = nullptr);
    ~AppearanceManager();
    AppearanceManager(const AppearanceManager&) = delete;
    AppearanceManager& operator=(const AppearanceManager&) = delete;

    QString theme() const;
    int writing_font_size() const;
    QString writing_font_family() const;
    int writing_line_spacing() const;
    int writing_editor_width() const;
    WritingPreferences writing_preferences() const;

    // Stores a given theme ("day"/"night", any case; ValueError otherwise, nothing stored), then
    // applies the given or stored theme to the application; returns the theme applied.
    QString apply_theme(const QString& theme = QString());

    // Each stores under the current theme and returns the value stored. The numeric setters
    // raise ValueError, storing nothing, for a value that is not a whole number.
    int set_writing_font_size(const QVariant& size);
    QString set_writing_font_family(const QString& family);
    int set_writing_line_spacing(const QVariant& spacing);
    int set_writing_editor_width(const QVariant& width);
    // Removes the current theme's four preferences; returns the preferences read afterwards.
    WritingPreferences reset_writing_preferences();

    QString _theme_key(const QString& name, const QString& theme = QString()) const;
    int _bounded_setting(const QString& key, int def, int minimum, int maximum) const;
    static QPalette _night_palette();

private:
    QString application_font_family() const;

    std::unique_ptr<QSettings> owned_settings_;
    QSettings* settings_;
    QApplication* application_;
    QPalette day_palette_;
};
