/*
 * Reads and writes the appearance settings, which are the day or night theme and the writing font
 * size, family, line spacing and editor width, and sets up the Traditional Chinese locale, Qt
 * translation and fonts for the application. The writing settings are stored per theme in
 * QSettings under keys built by _theme_key. Reads are forgiving: whole_number accepts integers,
 * whole floats and numeric text, and anything unreadable or out of range becomes a default or a
 * clamped value. Setters are stricter, raising ValueError on a value that is not whole but
 * clamping one that is. apply_theme swaps the palette and style sheet, restoring day from the
 * palette captured in the constructor.
 */
#include "app/appearance.h"

#include "app/common/errors.h"
#include "app/common/text.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QStyle>
#include <QTranslator>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// This is the per-theme name of the font size. writing_font_size falls back to the shared
// WRITING_FONT_SIZE_KEY when the per-theme key is absent.
constexpr const char* FONT_SIZE_NAME = "writing_font_size";

// A whole number from a setting or an argument: an integer, a float without a fraction, or the
// text of a whole number (white space around it allowed). Huge values saturate; they are clamped
// by every caller anyway.
std::optional<qint64> whole_number(const QVariant& value) {
    // The stored type decides the parse. An invalid or missing QVariant reaches default and gives
    // nullopt, which callers turn into a default.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong();
    // Unsigned values above qint64's maximum saturate. For example, 18446744073709551615 becomes
    // 9223372036854775807.
    case QMetaType::ULongLong:
        return qint64(std::min<qulonglong>(value.toULongLong(),
                                           qulonglong(std::numeric_limits<qint64>::max())));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // NaN, infinities and fractions are rejected: 14.5 gives nullopt, while 14.0 gives 14.
        if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
        // Doubles at or beyond ±9.2e18 sit at the edge of qint64's range of about ±9.22e18. They
        // saturate here instead of reaching a conversion that could overflow.
        if (d >= 9.2e18) return std::numeric_limits<qint64>::max();
        if (d <= -9.2e18) return std::numeric_limits<qint64>::min();
        return qint64(d);
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        // After trimming, the text must be an optional sign followed by digits only. " 16 " gives
        // 16, while "16px", "14.0" and "" give nullopt, even though a Double 14.0 is accepted.
        static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
        const QString t = text::trimmed(value.toString());
        if (!whole.match(t).hasMatch()) return std::nullopt;
        bool ok = false;
        const qint64 n = t.toLongLong(&ok);
        // Once the pattern matches, toLongLong can fail only on overflow, so the sign picks the
        // saturated end. For example, "-99999999999999999999" gives the qint64 minimum.
        if (ok) return n;
        return t.startsWith(u'-') ? std::numeric_limits<qint64>::min()
                                  : std::numeric_limits<qint64>::max();
    }
    default:
        return std::nullopt;
    }
}

// Clamps into [minimum, maximum] in 64 bits before narrowing. With minimum 10 and maximum 40, 3
// gives 10 and 5000000000 gives 40.
int bounded(qint64 value, int minimum, int maximum) {
    return int(std::max<qint64>(minimum, std::min<qint64>(value, maximum)));
}

// The error names the setting and repeats the value's text.
qint64 whole_number_or_raise(const QVariant& value, const QString& what) {
    const std::optional<qint64> n = whole_number(value);
    if (!n) throw ValueError(what + QStringLiteral("必須是整數：") + value.toString());
    return *n;
}

// A width must equal one of EDITOR_WIDTHS exactly. Callers replace any other value with
// DEFAULT_EDITOR_WIDTH rather than the nearest listed width.
bool is_editor_width(qint64 width) {
    const auto& widths = AppearanceManager::EDITOR_WIDTHS;
    return std::find(widths.begin(), widths.end(), width) != widths.end();
}

// Stored and requested theme names are both lowered before they are compared with DAY_THEME and
// NIGHT_THEME.
QString normalized_theme(const QVariant& value) { return value.toString().toLower(); }

bool is_theme(const QString& theme) {
    return theme == QLatin1String(AppearanceManager::DAY_THEME) ||
           theme == QLatin1String(AppearanceManager::NIGHT_THEME);
}

// Faces with Traditional Chinese glyph forms, most wanted first: the Noto faces that Debian's
// fonts-noto-cjk installs, then the ones a Windows or macOS machine brings.
const char* const TC_SANS_FACES[] = {"Noto Sans CJK TC", "Microsoft JhengHei", "PingFang TC"};
const char* const TC_SERIF_FACES[] = {"Noto Serif CJK TC", "PMingLiU", "MingLiU"};

// Gives the first face in list order that is installed, or an empty QString when none is, which
// callers read as no face found.
template <std::size_t N>
QString first_installed(const char* const (&faces)[N]) {
    const QStringList installed = QFontDatabase::families();
    for (const char* face : faces)
        if (installed.contains(QLatin1String(face))) return QString::fromLatin1(face);
    return {};
}

// Qt's own translation of its dialogs; its object name keeps a second call from stacking another.
constexpr const char* QT_TRANSLATION = "qtbase_zh_TW";

void install_qt_translation(QApplication& application) {
    if (application.findChild<QTranslator*>(QLatin1String(QT_TRANSLATION), Qt::FindDirectChildrenOnly)) return;
    auto* translator = new QTranslator(&application);
    translator->setObjectName(QLatin1String(QT_TRANSLATION));
    // The translation loads from Qt's own translations directory. Because a translator that failed
    // to load is deleted, a later call finds no child of that name and tries again.
    if (translator->load(QLatin1String(QT_TRANSLATION), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;  // without the package Qt's dialogs stay in English
}

// Characters that the face a widget names lacks (Chinese in a Latin face the author picked for the
// editor) come from the machine's fallback faces, whose order may well put the Japanese or
// Simplified forms first. Every family falls back to the Traditional face of its kind instead.
void prefer_traditional_fallbacks(const QString& sans, const QString& serif) {
    // These generic names are listed because QFontDatabase::families gives installed families, not
    // the generic aliases a widget may name.
    static const QStringList generic = {QStringLiteral("Sans Serif"), QStringLiteral("sans-serif"),
                                        QStringLiteral("Serif"),      QStringLiteral("serif"),
                                        QStringLiteral("Monospace"),  QStringLiteral("monospace")};
    for (const QString& family : generic + QFontDatabase::families()) {
        // The chosen faces themselves are skipped, so they are never substituted by themselves.
        if (family == sans || family == serif) continue;
        // A family counts as serif when its name contains "serif" but not "sans". "Noto Serif" is
        // serif, while "Sans Serif", "DejaVu Sans" and "monospace" are not.
        const bool is_serif = family.contains(QLatin1String("serif"), Qt::CaseInsensitive) &&
                              !family.contains(QLatin1String("sans"), Qt::CaseInsensitive);
        // Serif families use the serif face when one was found and the sans face otherwise. When
        // only a serif face is installed, preferred is empty for non-serif families, and they get
        // no substitution.
        const QString& preferred = is_serif && !serif.isEmpty() ? serif : sans;
        // The contains check keeps repeated calls from adding the same substitute twice.
        if (!preferred.isEmpty() && !QFont::substitutes(family).contains(preferred))
            QFont::insertSubstitution(family, preferred);
    }
}

}  // namespace

QString traditional_chinese_sans_family() { return first_installed(TC_SANS_FACES); }

QString traditional_chinese_serif_family() { return first_installed(TC_SERIF_FACES); }

void install_traditional_chinese(QApplication& application) {
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::Taiwan));
    install_qt_translation(application);

    const QString sans = traditional_chinese_sans_family();
    const QString serif = traditional_chinese_serif_family();
    // With neither face installed, fonts are left as they are, but the locale and translation
    // above are still set.
    if (sans.isEmpty() && serif.isEmpty()) return;
    prefer_traditional_fallbacks(sans, serif);
    QFont font = QApplication::font();
    QStringList families = font.families();
    // The sans face, or the serif face when no sans face exists, is moved to the front of the
    // application font's families. Removing it first keeps it from being listed twice.
    const QString first = sans.isEmpty() ? serif : sans;
    families.removeAll(first);
    families.prepend(first);
    font.setFamilies(families);
    QApplication::setFont(font);
}

// Used together with _night_palette. It styles widget classes that the palette alone leaves in
// default colours, takes spin box arrows from the appearance resources, and defines the homeCard,
// mutedText and accentText property rules that the day sheet also defines.
const QString AppearanceManager::NIGHT_STYLE_SHEET = QStringLiteral(R"(QWidget {
    background-color: #20242B;
    color: #E7EBF0;
}
QMainWindow, QDialog {
    background-color: #20242B;
}
QToolBar, QMenuBar, QStatusBar {
    background-color: #252A32;
    color: #E7EBF0;
    border-color: #3B4350;
}
QMenu {
    background-color: #252A32;
    color: #E7EBF0;
    border: 1px solid #4A5565;
}
QMenu::item:selected {
    background-color: #355E87;
}
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QComboBox, QListView, QListWidget, QTreeView, QTreeWidget, QTableView, QTableWidget {
    background-color: #171A1F;
    color: #F0F2F5;
    border: 1px solid #4A5565;
    selection-background-color: #3E78B2;
    selection-color: #FFFFFF;
}
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QSpinBox:disabled, QComboBox:disabled {
    background-color: #252A32;
    color: #818A96;
}
QComboBox {
    padding: 2px 6px;
}
QSpinBox, QDoubleSpinBox {
    padding-right: 16px;
}
QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button {
    subcontrol-origin: border;
    width: 16px;
    background-color: #2D3440;
    border-left: 1px solid #4A5565;
}
QSpinBox::up-button, QDoubleSpinBox::up-button {
    subcontrol-position: top right;
}
QSpinBox::down-button, QDoubleSpinBox::down-button {
    subcontrol-position: bottom right;
}
QSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::up-button:hover, QDoubleSpinBox::down-button:hover {
    background-color: #394454;
}
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow {
    image: url(:/appearance/arrow_up.png);
    width: 8px;
    height: 5px;
}
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow {
    image: url(:/appearance/arrow_down.png);
    width: 8px;
    height: 5px;
}
QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off, QDoubleSpinBox::up-arrow:disabled, QDoubleSpinBox::up-arrow:off {
    image: url(:/appearance/arrow_up_disabled.png);
}
QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off, QDoubleSpinBox::down-arrow:disabled, QDoubleSpinBox::down-arrow:off {
    image: url(:/appearance/arrow_down_disabled.png);
}
QPushButton, QToolButton {
    background-color: #2D3440;
    color: #EEF1F5;
    border: 1px solid #556171;
    border-radius: 4px;
    padding: 5px 9px;
}
QPushButton:hover, QToolButton:hover {
    background-color: #394454;
    border-color: #7193B5;
}
QPushButton:pressed, QToolButton:pressed {
    background-color: #243445;
}
QPushButton:disabled, QToolButton:disabled {
    background-color: #292E36;
    color: #737C88;
    border-color: #3D4652;
}
QTabWidget::pane {
    border: 1px solid #424B58;
}
QTabBar::tab {
    background-color: #2A3039;
    color: #D8DDE5;
    border: 1px solid #424B58;
    padding: 7px 12px;
}
QTabBar::tab:selected {
    background-color: #3A4655;
    color: #FFFFFF;
}
QHeaderView::section {
    background-color: #2D3440;
    color: #E7EBF0;
    border: 1px solid #46515E;
    padding: 5px;
}
QGroupBox {
    border: 1px solid #46515E;
    border-radius: 5px;
    margin-top: 10px;
    padding-top: 8px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 8px;
    padding: 0 4px;
}
QSplitter::handle {
    background-color: #3A424D;
}
QScrollBar:vertical, QScrollBar:horizontal {
    background-color: #20242B;
}
QScrollBar::handle:vertical, QScrollBar::handle:horizontal {
    background-color: #525E6D;
    border-radius: 4px;
    min-height: 24px;
    min-width: 24px;
}
QPushButton[homeCard="true"] {
    text-align: left;
    padding: 16px;
    font-size: 15px;
    font-weight: 600;
    background-color: #252D36;
    border: 1px solid #49596A;
    border-radius: 8px;
}
QPushButton[homeCard="true"]:hover {
    background-color: #304052;
    border-color: #7098BF;
}
QLabel[mutedText="true"] {
    color: #AEB7C3;
}
QLabel[accentText="true"] {
    color: #8BC5DF;
}
)");

// Holds only the property-based rules; everything else on a day screen comes from the saved day
// palette and the default style.
const QString AppearanceManager::DAY_STYLE_SHEET = QStringLiteral(R"(QPushButton[homeCard="true"] {
    text-align: left;
    padding: 16px;
    font-size: 15px;
    font-weight: 600;
    background-color: #F7FAFD;
    border: 1px solid #B9C7D8;
    border-radius: 8px;
}
QPushButton[homeCard="true"]:hover {
    background-color: #EAF3FC;
    border-color: #6E9BC8;
}
QLabel[mutedText="true"] {
    color: #666666;
}
QLabel[accentText="true"] {
    color: #315F75;
}
)");

// Without an explicit application the manager uses the running instance cast to QApplication. It
// stays null under a plain QCoreApplication, and then settings still work but nothing visual is
// applied.
AppearanceManager::AppearanceManager(QSettings* settings, QApplication* application)
    : settings_(settings),
      application_(application ? application
                                : qobject_cast<QApplication*>(QCoreApplication::instance())) {
    if (!settings_) {
        owned_settings_ = std::make_unique<QSettings>(QStringLiteral("Solvane"),
                                                      QStringLiteral("SolvaneNovel"));
        settings_ = owned_settings_.get();
    }
    // Taken before any night palette is set, so that day can restore it.
    if (application_) day_palette_ = QApplication::style()->standardPalette();
}

AppearanceManager::~AppearanceManager() = default;

// A missing or unknown stored theme reads as DAY_THEME. The stored value is not rewritten.
QString AppearanceManager::theme() const {
    const QString stored = normalized_theme(settings_->value(THEME_KEY));
    return is_theme(stored) ? stored : QString::fromLatin1(DAY_THEME);
}

// Builds "appearance/<theme>/<name>", using the current theme when none is given, so each theme
// keeps its own writing settings. For example, with name "writing_font_size" and theme t, the key
// is "appearance/t/writing_font_size".
QString AppearanceManager::_theme_key(const QString& name, const QString& theme) const {
    const QString part = theme.isEmpty() ? this->theme() : theme;
    return QStringLiteral("appearance/") + part + u'/' + name;
}

// An unreadable value gives def, and the result is clamped in either case.
int AppearanceManager::_bounded_setting(const QString& key, int def, int minimum,
                                        int maximum) const {
    const qint64 value = whole_number(settings_->value(key)).value_or(def);
    return bounded(value, minimum, maximum);
}

int AppearanceManager::writing_font_size() const {
    QString key = _theme_key(FONT_SIZE_NAME);
    if (!settings_->contains(key)) key = WRITING_FONT_SIZE_KEY;
    return _bounded_setting(key, DEFAULT_WRITING_FONT_SIZE, MIN_WRITING_FONT_SIZE,
                            MAX_WRITING_FONT_SIZE);
}

QString AppearanceManager::application_font_family() const {
    // The result is empty when there is no application.
    return application_ ? QApplication::font().family() : QString();
}

QString AppearanceManager::writing_font_family() const {
    const QString fallback = application_font_family();
    // A stored family that is blank after trimming falls back to the application font's family.
    const QString family =
        text::trimmed(settings_->value(_theme_key(FONT_FAMILY_KEY), fallback).toString());
    return family.isEmpty() ? fallback : family;
}

int AppearanceManager::writing_line_spacing() const {
    return _bounded_setting(_theme_key(LINE_SPACING_KEY), DEFAULT_LINE_SPACING, MIN_LINE_SPACING,
                            MAX_LINE_SPACING);
}

int AppearanceManager::writing_editor_width() const {
    const qint64 width =
        whole_number(settings_->value(_theme_key(EDITOR_WIDTH_KEY))).value_or(DEFAULT_EDITOR_WIDTH);
    // An unlisted stored width reads as the default instead of being clamped.
    return is_editor_width(width) ? int(width) : DEFAULT_EDITOR_WIDTH;
}

WritingPreferences AppearanceManager::writing_preferences() const {
    return {writing_font_family(), writing_font_size(), writing_line_spacing(),
            writing_editor_width()};
}

// A null theme only re-applies the stored one. A non-null empty string lowers to "", which is not
// a theme, so it raises ValueError. The setting is written only after the name is validated.
QString AppearanceManager::apply_theme(const QString& theme) {
    if (!theme.isNull()) {
        const QString wanted = normalized_theme(theme);
        if (!is_theme(wanted)) throw ValueError(QStringLiteral("不支援的觀看模式：") + theme);
        settings_->setValue(THEME_KEY, wanted);
    }
    const QString applied = this->theme();
    if (!application_) return applied;
    if (applied == QLatin1String(NIGHT_THEME)) {
        // The palette is set before the style sheet, and the day branch restores the palette
        // captured in the constructor.
        QApplication::setPalette(_night_palette());
        application_->setStyleSheet(NIGHT_STYLE_SHEET);
    } else {
        QApplication::setPalette(day_palette_);
        application_->setStyleSheet(DAY_STYLE_SHEET);
    }
    return applied;
}

// "18" is stored as 18, a size above the maximum is stored as the maximum, and 14.5 raises
// ValueError. From then on the per-theme key overrides the shared WRITING_FONT_SIZE_KEY.
int AppearanceManager::set_writing_font_size(const QVariant& size) {
    const int value = bounded(whole_number_or_raise(size, QStringLiteral("字級")),
                              MIN_WRITING_FONT_SIZE, MAX_WRITING_FONT_SIZE);
    settings_->setValue(_theme_key(FONT_SIZE_NAME), value);
    return value;
}

QString AppearanceManager::set_writing_font_family(const QString& family) {
    QString value = text::trimmed(family);
    // A blank family is stored as the application font's family. Without an application it is
    // stored empty, which writing_font_family also reads as the fallback.
    if (value.isEmpty() && application_) value = application_font_family();
    settings_->setValue(_theme_key(FONT_FAMILY_KEY), value);
    return value;
}

int AppearanceManager::set_writing_line_spacing(const QVariant& spacing) {
    const int value = bounded(whole_number_or_raise(spacing, QStringLiteral("行距")),
                              MIN_LINE_SPACING, MAX_LINE_SPACING);
    settings_->setValue(_theme_key(LINE_SPACING_KEY), value);
    return value;
}

int AppearanceManager::set_writing_editor_width(const QVariant& width) {
    const qint64 wanted = whole_number_or_raise(width, QStringLiteral("編輯區寬度"));
    // An unlisted width is not rejected; it is stored silently as DEFAULT_EDITOR_WIDTH.
    const int value = is_editor_width(wanted) ? int(wanted) : DEFAULT_EDITOR_WIDTH;
    settings_->setValue(_theme_key(EDITOR_WIDTH_KEY), value);
    return value;
}

WritingPreferences AppearanceManager::reset_writing_preferences() {
    // Only the current theme's keys are removed. The shared WRITING_FONT_SIZE_KEY stays, so a font
    // size stored there becomes the value read afterwards.
    for (const char* name : {FONT_SIZE_NAME, FONT_FAMILY_KEY, LINE_SPACING_KEY, EDITOR_WIDTH_KEY})
        settings_->remove(_theme_key(name));
    return writing_preferences();
}

// The colours are set for every colour group, so inactive and disabled widgets get the same
// colours unless the night style sheet overrides them.
QPalette AppearanceManager::_night_palette() {
    static const std::pair<QPalette::ColorRole, const char*> colours[] = {
        {QPalette::Window, "#20242B"},        {QPalette::WindowText, "#E7EBF0"},
        {QPalette::Base, "#171A1F"},          {QPalette::AlternateBase, "#252A32"},
        {QPalette::ToolTipBase, "#252A32"},   {QPalette::ToolTipText, "#F0F2F5"},
        {QPalette::Text, "#F0F2F5"},          {QPalette::Button, "#2D3440"},
        {QPalette::ButtonText, "#EEF1F5"},    {QPalette::BrightText, "#FFFFFF"},
        {QPalette::Link, "#70B7FF"},          {QPalette::Highlight, "#3E78B2"},
        {QPalette::HighlightedText, "#FFFFFF"}, {QPalette::PlaceholderText, "#929CAA"},
    };
    // The palette starts from a default QPalette, and roles not listed in the table keep its
    // values.
    QPalette palette;
    for (const auto& [role, colour] : colours)
        palette.setColor(QPalette::All, role, QColor(QLatin1String(colour)));
    return palette;
}
