#pragma once
// The read-only side panel of the chapter editor: everything of the book the author may want to
// look up for the chapter being written, the relevant items first with a star, filtered by
// category, scope and a search text, with the full record of the selected item. The reference is
// built off the GUI thread from the stores read afresh; filtering only works on the result held.
#include "app/chapters/desk/writing_reference_engine.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class LatestJob;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class WritingReferenceListModel;

class WritingReferencePanel : public QWidget {
    Q_OBJECT
public:
    static inline const QString SCOPE_RELATED_FIRST = QStringLiteral("相關優先／顯示全部");
    static inline const QString SCOPE_RELATED_ONLY = QStringLiteral("只看本章相關");
    static inline const QString REFRESHING_TEXT = QStringLiteral("正在讀取寫作資料…");
    static constexpr int POSITION_ROLE = Qt::UserRole;

    // Reads nothing yet: the stores are read at the first refresh with a chapter.
    explicit WritingReferencePanel(const QString& project_root, QWidget* parent = nullptr);
    ~WritingReferencePanel() override;

    // Keeps the id (empty: no chapter) and refreshes.
    void set_chapter(const QString& chapter_id);
    const QString& chapter_id() const { return chapter_id_; }
    // Rebuilds the reference from the stores; a rebuild still under way is dropped.
    void refresh();
    // Rebuilds the list from the result held and the three filters.
    void apply_filters();
    // Shows the entry of the current row in the detail box.
    void show_selected(const QModelIndex& current, const QModelIndex& previous);

    bool is_refreshing() const;
    // The result shown; nothing without a chapter, while refreshing and after a failed read.
    const std::optional<WritingReferenceResult>& result() const { return result_; }

    QComboBox* category_box = nullptr;
    QComboBox* scope_box = nullptr;
    QPushButton* refresh_button = nullptr;
    QLineEdit* search_edit = nullptr;
    // The rows of the filtered entries; a view on a model, so that a list of thousands of entries
    // is rebuilt per keystroke without making an item for each.
    QListView* entry_list = nullptr;
    QPlainTextEdit* detail_box = nullptr;
    QLabel* status_label = nullptr;

signals:
    // A rebuild ended and its outcome (the list, or the failure) is shown.
    void refreshed();

private:
    void refresh_succeeded(WritingReferenceResult result);
    void refresh_failed(const QString& message);
    void clear_shown();

    QString project_root_;
    QString chapter_id_;
    LatestJob* job_ = nullptr;
    // Where the newest rebuild leaves its result.
    std::shared_ptr<std::optional<WritingReferenceResult>> pending_;
    std::optional<WritingReferenceResult> result_;
    // Positions in result_->entries of the rows shown, in row order.
    QList<int> shown_;
    WritingReferenceListModel* model_ = nullptr;
};
