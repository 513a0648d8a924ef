#pragma once
// The modal dialog in which the author conceives a new book before it is created: name, genre,
// readers, theme and premise; the plot's conflict, opening, climax and ending; and the rows of
// characters, items, factions, locations and chapter outline. Its first tab lets the AI propose all
// or part of it from one story idea; a proposal is only previewed until the author confirms it into
// the form. It closes with acceptance only once the name and every row are valid; it writes nothing.
#include "app/books/conception/book_conception_ai_proposal.h"
#include "app/books/conception/book_conception_plan.h"

#include <QDialog>
#include <QList>

#include <memory>
#include <optional>

class BookConceptionAIEngine;
class BookConceptionWorker;
class NovelGenreComboBox;
class NovelProvider;
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

class BookConceptionDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int START_WIDTH = 920;
    static constexpr int START_HEIGHT = 720;

    // Without a provider the AI part stays disabled; the form can still be filled by hand.
    explicit BookConceptionDialog(std::shared_ptr<NovelProvider> provider = nullptr, QWidget* parent = nullptr);

    // The plan of the form: the name and the eight blueprint texts trimmed, the row texts as typed.
    BookConceptionPlan plan() const;

    // Closes with acceptance once the name and every row text pass their checks; otherwise a
    // warning box, and the dialog stays open with everything as entered.
    void accept() override;
    // Refused with an information box while the AI works (its call cannot be stopped).
    void reject() override;

    // The AI's request ("AI 產生構思提案") and the proposal's way into the form ("確認套用到構思").
    void generate_ai_proposal();
    void apply_ai_proposal();
    bool is_busy() const;

    std::shared_ptr<const BookConceptionAIEngine> ai_engine;
    BookConceptionWorker* ai_worker = nullptr;
    std::optional<BookConceptionAIProposal> ai_proposal;
    // One per category, in the categories' order.
    QList<QCheckBox*> ai_category_checks;

    QTabWidget* tabs = nullptr;
    QPlainTextEdit* idea_edit = nullptr;
    QLabel* ai_status_label = nullptr;
    QPushButton* generate_button = nullptr;
    QPushButton* apply_button = nullptr;
    QPlainTextEdit* preview_edit = nullptr;

    QLineEdit* name_edit = nullptr;
    NovelGenreComboBox* genre_combo = nullptr;
    QLineEdit* target_reader_edit = nullptr;
    QLineEdit* theme_edit = nullptr;
    QPlainTextEdit* premise_edit = nullptr;
    QPlainTextEdit* characters_edit = nullptr;
    QPlainTextEdit* core_conflict_edit = nullptr;
    QPlainTextEdit* opening_edit = nullptr;
    QPlainTextEdit* climax_edit = nullptr;
    QPlainTextEdit* ending_edit = nullptr;
    QPlainTextEdit* items_edit = nullptr;
    QPlainTextEdit* factions_edit = nullptr;
    QPlainTextEdit* locations_edit = nullptr;
    QPlainTextEdit* outline_edit = nullptr;

    QDialogButtonBox* button_box = nullptr;
    QPushButton* accept_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    QWidget* build_ai_tab();
    QWidget* build_basic_tab();
    QWidget* build_plot_tab();
    QWidget* build_world_tab();
    void set_busy(bool busy);
    void proposal_arrived(const BookConceptionAIProposal& proposal);
    void proposal_failed(const QString& message);
    void worker_ended();
    // The idea handed to the AI: the idea box, else the name, premise and theme that are filled.
    QString ai_idea() const;
    // Shows the tab that holds `widget`.
    void show_tab_of(QWidget* widget);
};
