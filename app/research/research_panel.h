#pragma once
// The page "1. AI 搜集資料": the author searches the encyclopedia or the last month's news, reads
// and opens the results and approves up to eight of them into the shared library; the approved
// texts are handed on (research_approved) for the plot discussion.
//
// The approval reads and writes the whole shared library (megabytes when it is full) in a
// background job: meanwhile the page is busy with its buttons off; the written library
// (library_written) and then the hand-over follow on the GUI thread once it has ended. A page
// destroyed before the write (its book closed or switched) writes nothing.
//
// Outside text stays text: titles, snippets and addresses are shown in item views and plain-text
// boxes only, and an address opens in the browser only when its parsed form is HTTPS.
#include "app/research/research_reference_repository.h"
#include "app/research/research_result.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>

class BackgroundJob;
class NovelResearchService;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class ResearchWorker;

class ResearchPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int MAX_APPROVED = 8;
    static inline const QString EMPTY_TRENDS_QUERY = QStringLiteral("小說");
    static inline const QString APPROVING_STATUS = QStringLiteral("正在核准並存入參考庫，請稍候...");

    // Without a repository an approval hands on the results without storing them. `service`
    // (tests) replaces the public services.
    explicit ResearchPanel(std::shared_ptr<ResearchReferenceRepository> repository = {}, QWidget* parent = nullptr,
                           std::shared_ptr<const NovelResearchService> service = {});
    ~ResearchPanel() override;

    void use_trend_preset(const QString& query);
    void start_search();
    void show_selection();
    // Selected rows that hold a result, ascending, each once.
    QList<int> selected_rows() const;
    void open_selected_source();
    // With a store, starts the approval's write in a background job (see above).
    void approve_selected();
    void open_google_trends();
    // A search or an approval runs.
    bool is_busy() const;
    bool is_approving() const;
    // Fills the table with the results of a search in `search_mode`, as a finished search does
    // (benchmarks bring their own results this way, without the network).
    void show_results(const QList<ResearchResult>& results, const QString& search_mode);

    const QList<ResearchResult>& results() const { return results_; }
    QLineEdit* query_edit() const { return query_edit_; }
    QComboBox* mode_combo() const { return mode_combo_; }
    QTableWidget* table() const { return table_; }
    QPlainTextEdit* summary() const { return summary_; }
    QLabel* status_label() const { return status_; }
    QPushButton* search_button() const { return search_button_; }
    QPushButton* trends_button() const { return trends_button_; }
    QPushButton* select_all_button() const { return select_all_button_; }
    QPushButton* open_button() const { return open_button_; }
    QPushButton* approve_button() const { return approve_button_; }
    const QList<QPushButton*>& preset_buttons() const { return preset_buttons_; }

signals:
    void research_approved(const QString& context);
    // An approval's write started (true) or ended, whatever its outcome (false).
    void approving_changed(bool approving);
    // The whole library as an approval wrote it; right before research_approved.
    void library_written(const QList<ResearchReference>& library);

private:
    std::shared_ptr<ResearchReferenceRepository> repository_;
    std::shared_ptr<const NovelResearchService> service_;
    QPointer<ResearchWorker> worker_;
    QPointer<BackgroundJob> approve_job_;
    QList<ResearchResult> results_;

    QComboBox* mode_combo_ = nullptr;
    QLineEdit* query_edit_ = nullptr;
    QPushButton* search_button_ = nullptr;
    QPushButton* trends_button_ = nullptr;
    QList<QPushButton*> preset_buttons_;
    QTableWidget* table_ = nullptr;
    QPlainTextEdit* summary_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* select_all_button_ = nullptr;
    QPushButton* open_button_ = nullptr;
    QPushButton* approve_button_ = nullptr;

    QString mode() const;
    void set_busy(bool busy);
    // The hand-over text of the approved entries (or results), emitted with the status.
    void hand_on(const QStringList& blocks);
    void show_failure(const QString& message);
};
