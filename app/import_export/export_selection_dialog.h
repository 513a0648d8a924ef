#pragma once
// Lets the author tick the chapters to export (all, none or a numbered range) and the data
// sections that go with them. It refuses no choice: an empty one is the caller's to judge.
#include "app/chapters/novel_document.h"
#include "app/import_export/novel_export_service.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class QCheckBox;
class QLabel;
class QListWidget;
class QSpinBox;

class ExportSelectionDialog : public QDialog {
    Q_OBJECT
public:
    ExportSelectionDialog(const NovelDocument& document, const QList<ExportSectionAvailability>& available_sections,
                          QWidget* parent = nullptr);

    // Ids of the ticked chapters in list order.
    QStringList selected_chapter_ids() const;
    // Keys of the ticked, enabled section boxes in section order.
    QStringList selected_sections() const;

private:
    void set_all_checked(bool checked);
    void select_range();
    void update_count();

    QListWidget* chapter_list_ = nullptr;
    QLabel* count_label_ = nullptr;
    QSpinBox* range_start_ = nullptr;
    QSpinBox* range_end_ = nullptr;
    QList<QCheckBox*> section_boxes_;
};
