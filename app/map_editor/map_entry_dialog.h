#pragma once
// The modal form that creates or edits one map entry. The kind and the centre are fixed by the
// caller; the author sets the name, the affiliation, the colour, the size and the description.
// "儲存" checks the input and hands the entry to the page's save; the form closes only when that
// save succeeded, so a failed save never loses what the author typed.
#include "app/map_editor/map_entry.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QWidget;

class MapEntryDialog : public QDialog {
    Q_OBJECT
public:
    // The largest width and height the form offers for a city.
    static constexpr int MAX_CITY_SIZE = 80;

    // No entry: a new one of `kind` at (x, y), started from the kind's defaults (it gets its id
    // now, kept however often the result is built). An entry: its own kind and centre are used.
    MapEntryDialog(const QString& kind, double x, double y, const std::optional<MapEntry>& entry = std::nullopt,
                   QWidget* parent = nullptr);

    // The entry of the inputs; an edited entry keeps its id and creation time and gets a new
    // update time. Raises the record's ValueError.
    MapEntry result_entry() const;

    // Given the checked result; true when it was saved. When unset, "儲存" simply accepts.
    std::function<bool(const MapEntry&)> save;

    QString color() const { return color_; }
    // Shows `color` ("#" and six upper-case hex digits) on the colour button.
    void set_color(const QString& color);
    // The colour button's action: the chooser "選擇地圖顏色" at the current colour.
    void choose_color();
    // "儲存": the record's checks ("資料未完成"), then the save; stays open on every refusal or failure.
    void try_accept();

    QLabel* kind_label = nullptr;
    QLineEdit* name_edit = nullptr;
    QLineEdit* affiliation_edit = nullptr;
    QPushButton* color_button = nullptr;
    QSpinBox* width_spin = nullptr;
    QSpinBox* height_spin = nullptr;
    QPlainTextEdit* description_edit = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    QString kind_;
    double x_;
    double y_;
    std::optional<MapEntry> entry_;
    QString entry_id_;
    QString color_;
};
