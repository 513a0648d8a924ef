#pragma once
// The modal editor of one foreshadow (a new one, or a copy of the one it was opened on). It never
// touches the store: the page reads `result_item()` or hands a `save` that gets it.
#include "app/story_design/story_design_document.h"
#include "app/story_design/story_record_dialog.h"

#include <functional>
#include <optional>

class QComboBox;
class QSpinBox;

class ForeshadowDialog : public StoryRecordDialog {
    Q_OBJECT
public:
    // The text rows after the title, the status and the importance, in form order.
    static const std::vector<StoryDialogTextRow<ForeshadowItemFields>>& text_rows();

    explicit ForeshadowDialog(const std::optional<ForeshadowItem>& item = std::nullopt, QWidget* parent = nullptr);

    // A new foreshadow from the inputs, as PlotBeatDialog::result_beat; the status is the key of
    // the chosen entry.
    ForeshadowItem result_item() const;

    std::function<bool(const ForeshadowItem&)> save;

    QWidget* input(QString ForeshadowItemFields::*member) const;
    void set_text_of(QString ForeshadowItemFields::*member, const QString& text);

    // The five states by label, each entry carrying its key.
    QComboBox* status_combo = nullptr;
    QSpinBox* importance_spin = nullptr;

private:
    std::optional<ForeshadowItem> item_;
    QString new_id_;
    std::vector<QWidget*> editors_;
};
