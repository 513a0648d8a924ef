#pragma once
// The page "3. 已核准參考庫": the author browses the shared library of approved references,
// opens a source, switches an entry on or off for the AI and deletes entries.
//
// Each switch and delete changes only that entry of the library as stored at that moment (under
// the file's lock), so an approval or another window's change made since the last read is kept.
#include "app/research/research_reference_repository.h"

#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

class ResearchLibraryPanel : public QWidget {
    Q_OBJECT
public:
    explicit ResearchLibraryPanel(std::shared_ptr<ResearchReferenceRepository> repository, QWidget* parent = nullptr);

    // Reads the whole library ("讀取失敗" and an empty page when it cannot) and refreshes the table.
    void reload();
    // Shows `entries` as the library now holds them (what an approval just wrote), without reading
    // the file again.
    void show_entries(const QList<ResearchReference>& entries);
    // While the research page's approval writes the library, switching and deleting wait: their
    // buttons are off and the status line says why.
    void set_approval_running(bool running);
    // The entry of the selected row, if any.
    std::optional<ResearchReference> selected_entry() const;
    void open_selected();
    void toggle_selected();
    void delete_selected();

    const QList<ResearchReference>& entries() const { return entries_; }
    const QList<ResearchReference>& filtered_entries() const { return filtered_entries_; }
    QLineEdit* search_edit() const { return search_edit_; }
    QTableWidget* table() const { return table_; }
    QPlainTextEdit* preview() const { return preview_; }
    QLabel* status_label() const { return status_; }
    QPushButton* toggle_button() const { return toggle_button_; }
    QPushButton* delete_button() const { return delete_button_; }

signals:
    void data_changed();

private:
    // The searchable texts of an entry, case-folded once per read for the filter.
    struct Folded {
        QString title, source, topic, snippet, published;
    };

    std::shared_ptr<ResearchReferenceRepository> repository_;
    QList<ResearchReference> entries_;
    QList<Folded> folded_;  // filled at the first filter after a read
    QList<ResearchReference> filtered_entries_;

    QLineEdit* search_edit_ = nullptr;
    QPushButton* open_button_ = nullptr;
    QPushButton* toggle_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    QLabel* status_ = nullptr;
    bool approval_running_ = false;

    void refresh_table();
    void show_status();
    void show_preview();
    bool matches(qsizetype index, const QString& folded_keyword);
};
