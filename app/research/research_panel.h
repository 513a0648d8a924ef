#pragma once
// The page "1. AI 搜集資料": the author searches the encyclopedia or the last month's news, reads
// and opens the results and approves up to eight of them into the shared library; the approved
// texts are handed on (research_approved) for the plot discussion.
//
// Outside text stays text: titles, snippets and addresses are shown in item views and plain-text
// boxes only, and an address opens in the browser only when its parsed form is HTTPS.
#include "app/research/research_reference_repository.h"
#include "app/research/research_result.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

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
    void approve_selected();
    void open_google_trends();
    bool is_busy() const;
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

private:
    std::shared_ptr<ResearchReferenceRepository> repository_;
    std::shared_ptr<const NovelResearchService> service_;
    QPointer<ResearchWorker> worker_;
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
    void show_failure(const QString& message);
};
