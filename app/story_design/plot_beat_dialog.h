#pragma once
// The modal editor of one plot beat (a new one, or a copy of the one it was opened on). It never
// touches the store: the page reads `result_beat()` or hands a `save` that gets it.
#include "app/story_design/story_design_document.h"
#include "app/story_design/story_record_dialog.h"

#include <functional>
#include <optional>

class QSpinBox;

class PlotBeatDialog : public StoryRecordDialog {
    Q_OBJECT
public:
    // The text rows after the title and the order, in form order.
    static const std::vector<StoryDialogTextRow<PlotBeatFields>>& text_rows();

    explicit PlotBeatDialog(const std::optional<PlotBeat>& beat = std::nullopt, QWidget* parent = nullptr);

    // A new beat from the inputs, each taken as typed and cleaned by the record. An edited beat
    // keeps its id and creation time and gets a new updated_at; a new beat keeps one id for the
    // editor's lifetime. Raises ValueError for a blank title ("儲存" never lets one through).
    PlotBeat result_beat() const;

    // Given the result of "儲存"; true when it was saved. When unset, "儲存" simply accepts.
    std::function<bool(const PlotBeat&)> save;

    QWidget* input(QString PlotBeatFields::*member) const;
    void set_text_of(QString PlotBeatFields::*member, const QString& text);

    QSpinBox* order_spin = nullptr;

private:
    std::optional<PlotBeat> beat_;
    QString new_id_;
    std::vector<QWidget*> editors_;
};
