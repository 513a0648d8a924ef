#pragma once
// The row above the chapter text: the "顯示設定" and "專注模式" toggles and the collapsible group of
// font, size, line spacing and width controls. It holds the controls and the rules for their values;
// the chapter panel applies the values to its text editor and reports them.
#include <QVariant>
#include <QWidget>

class QComboBox;
class QFontComboBox;
class QPushButton;
class QSpinBox;

class WritingDisplayRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int MIN_FONT_SIZE = 10;
    static constexpr int MAX_FONT_SIZE = 32;
    static constexpr int FIRST_FONT_SIZE = 15;
    static constexpr int MIN_LINE_SPACING = 100;
    static constexpr int MAX_LINE_SPACING = 220;
    static constexpr int FIRST_LINE_SPACING = 130;
    static constexpr int FALLBACK_EDITOR_WIDTH = 900;

    explicit WritingDisplayRow(QWidget* parent = nullptr);

    static int clamp_font_size(int size);
    static int clamp_line_spacing(int spacing);
    // 0 (no limit), 720, 900 or 1100. An empty or missing width counts as 0; any other value,
    // a text that is not a whole number included, becomes 900.
    static int normalize_editor_width(const QVariant& width);

    // Put a value into its control without sending the control's change notification.
    void show_font_family(const QString& family);
    void show_font_size(int size);
    void show_line_spacing(int spacing);
    void show_editor_width(int width);

    QPushButton* display_toggle = nullptr;
    QPushButton* focus_toggle = nullptr;
    QWidget* controls_group = nullptr;
    QFontComboBox* font_box = nullptr;
    QPushButton* smaller_button = nullptr;
    QSpinBox* size_box = nullptr;
    QPushButton* larger_button = nullptr;
    QSpinBox* spacing_box = nullptr;
    QComboBox* width_box = nullptr;
    QPushButton* reset_button = nullptr;

private:
    void set_controls_expanded(bool expanded);
};
