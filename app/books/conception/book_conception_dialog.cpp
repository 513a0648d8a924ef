/*
 * Runs the modal form in which a new book is conceived, across six tabs built in the constructor,
 * and turns it into a BookConceptionPlan through plan(). The AI path runs in steps:
 * generate_ai_proposal starts a BookConceptionWorker; proposal_arrived or proposal_failed shows
 * its result in the read-only preview; worker_ended clears the worker; and apply_ai_proposal
 * copies a stored proposal into the form only after the author confirms. While ai_worker is set,
 * both the generate button and the button box are disabled, and accept and reject return without
 * closing. accept runs the same name check and row parsers that book creation uses, so a plan it
 * lets through passes those checks.
 */
#include "app/books/conception/book_conception_dialog.h"

#include "app/books/book_manager.h"
#include "app/books/conception/book_conception_ai_engine.h"
#include "app/books/conception/book_conception_service.h"
#include "app/books/conception/book_conception_worker.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/ui/novel_genre_combo_box.h"
#include "app/ui/prompter.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Shown in the status label from the start; the constructor replaces it with STATUS_NO_PROVIDER
// when there is no engine.
const QString STATUS_INITIAL = QStringLiteral("AI 只會產生預覽；按「確認套用到構思」後才會填入各分類。");
const QString STATUS_NO_PROVIDER = QStringLiteral("目前沒有可用的 AI；仍可手動完成各項構思。");

// A max_height of zero or less leaves the box without a height limit, so it can grow with its
// layout.
QPlainTextEdit* conception_box(const QString& placeholder = QString(), int max_height = 0) {
    auto* box = new QPlainTextEdit;
    box->setPlaceholderText(placeholder);
    if (max_height > 0) box->setMaximumHeight(max_height);
    return box;
}

// A tip above a tab's boxes: wrapped, plain text.
QLabel* conception_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A tab of one row text: its tip above its box.
QWidget* conception_rows_tab(const QString& tip, QPlainTextEdit* box) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(conception_label(tip));
    layout->addWidget(box, 1);
    return page;
}

}  // namespace

// The AI engine exists only when a provider is given, and the rest of the dialog uses a null
// ai_engine to mean "no AI".
BookConceptionDialog::BookConceptionDialog(std::shared_ptr<NovelProvider> provider, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("新書建立前構思"));
    setModal(true);
    resize(START_WIDTH, START_HEIGHT);
    if (provider) ai_engine = std::make_shared<const BookConceptionAIEngine>(std::move(provider));

    auto* layout = new QVBoxLayout(this);
    auto* intro = conception_label(QStringLiteral("先整理構思，再一次建立新書、人物資料、全書藍圖、章節與大綱。"));
    intro->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    layout->addWidget(intro);

    // The tab order is relied on elsewhere: apply_ai_proposal switches to index 1, which is the
    // basic tab added second here.
    tabs = new QTabWidget(this);
    tabs->addTab(build_ai_tab(), QStringLiteral("AI 輔助構思"));
    tabs->addTab(build_basic_tab(), QStringLiteral("基本構思"));
    // The box is kept in a member because plan(), apply_ai_proposal and accept all read or fill
    // it; the tab itself is only a tip above it.
    characters_edit = conception_box(QStringLiteral("每行一位人物，可只填姓名。\n"
                                                    "格式：姓名｜定位｜性格｜目標｜背景\n"
                                                    "例如：林夜｜主角｜冷靜謹慎｜查明月痕真相｜收容所長大的少年"));
    tabs->addTab(conception_rows_tab(QStringLiteral("建立後會直接出現在「人物」頁；資料之後仍可逐項編輯。"), characters_edit),
                 QStringLiteral("人物"));
    tabs->addTab(build_plot_tab(), QStringLiteral("劇情"));
    tabs->addTab(build_world_tab(), QStringLiteral("物品／勢力／地區"));
    outline_edit = conception_box(QStringLiteral("每行一個章節或大綱節點，可只填章名。\n"
                                                 "格式：章節名稱｜本章目的｜主要衝突｜預計結果\n"
                                                 "例如：第一章 月光下的少年｜介紹主角與收容所｜神秘人追捕｜月痕首次發亮"));
    tabs->addTab(conception_rows_tab(QStringLiteral("建立後會同步產生空白章節與故事設計大綱，方便直接開始寫作。"), outline_edit),
                 QStringLiteral("章節大綱"));
    layout->addWidget(tabs, 1);

    // The two buttons are wired through the box's accepted and rejected signals, so they reach the
    // overridden accept and reject with their checks.
    button_box = new QDialogButtonBox(this);
    accept_button = button_box->addButton(QStringLiteral("確認並建立新書"), QDialogButtonBox::AcceptRole);
    cancel_button = button_box->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(button_box, &QDialogButtonBox::accepted, this, &BookConceptionDialog::accept);
    connect(button_box, &QDialogButtonBox::rejected, this, &BookConceptionDialog::reject);
    layout->addWidget(button_box);

    // This must come after build_ai_tab has run (in the first addTab above), because that is where
    // generate_button and ai_status_label are created.
    if (!ai_engine) {
        generate_button->setEnabled(false);
        ai_status_label->setText(STATUS_NO_PROVIDER);
    }
}

QWidget* BookConceptionDialog::build_ai_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(conception_label(QStringLiteral("故事想法")));
    idea_edit = conception_box(QStringLiteral("輸入一個故事想法即可，例如：少年在會吞噬記憶的月城中，尋找失蹤的姐姐。"), 120);
    layout->addWidget(idea_edit);

    layout->addWidget(conception_label(QStringLiteral("選擇 AI 要協助的分類")));
    auto* checks = new QHBoxLayout;
    // One check box per category, all ticked at first; each keeps its category key as a property,
    // which generate_ai_proposal reads back to build its request.
    for (const AIConceptionCategory& category : AI_CONCEPTION_CATEGORIES) {
        auto* check = new QCheckBox(category.label, page);
        check->setChecked(true);
        check->setProperty("category", category.key);
        ai_category_checks << check;
        checks->addWidget(check);
    }
    checks->addStretch();
    layout->addLayout(checks);

    auto* actions = new QHBoxLayout;
    ai_status_label = conception_label(STATUS_INITIAL);
    actions->addWidget(ai_status_label, 1);
    generate_button = new QPushButton(QStringLiteral("AI 產生構思提案"), page);
    apply_button = new QPushButton(QStringLiteral("確認套用到構思"), page);
    // Stays disabled until proposal_arrived stores a proposal, so there is nothing to apply before
    // then.
    apply_button->setEnabled(false);
    connect(generate_button, &QPushButton::clicked, this, &BookConceptionDialog::generate_ai_proposal);
    connect(apply_button, &QPushButton::clicked, this, &BookConceptionDialog::apply_ai_proposal);
    actions->addWidget(generate_button);
    actions->addWidget(apply_button);
    layout->addLayout(actions);

    layout->addWidget(conception_label(QStringLiteral("AI 提案預覽（尚未套用）")));
    preview_edit = conception_box(QStringLiteral("AI 構思提案會顯示在這裡。"));
    // The preview is read-only so that nothing typed there can reach the form; only
    // apply_ai_proposal moves a proposal in.
    preview_edit->setReadOnly(true);
    layout->addWidget(preview_edit, 1);
    return page;
}

QWidget* BookConceptionDialog::build_basic_tab() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    name_edit = new QLineEdit(page);
    genre_combo = new NovelGenreComboBox(page);
    target_reader_edit = new QLineEdit(page);
    theme_edit = new QLineEdit(page);
    premise_edit = conception_box(QStringLiteral("用幾句話說明：主角是誰、想完成什麼、最大的阻力是什麼。"));
    form->addRow(QStringLiteral("新書名稱＊"), name_edit);
    form->addRow(QStringLiteral("書籍風格／類型"), genre_combo);
    form->addRow(QStringLiteral("目標讀者"), target_reader_edit);
    form->addRow(QStringLiteral("故事主題"), theme_edit);
    form->addRow(QStringLiteral("核心概念"), premise_edit);
    return page;
}

QWidget* BookConceptionDialog::build_plot_tab() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    // The plot boxes share this limit so that the four rows of the form fit in the tab together.
    constexpr int PLOT_BOX_HEIGHT = 105;
    core_conflict_edit = conception_box(QString(), PLOT_BOX_HEIGHT);
    opening_edit = conception_box(QString(), PLOT_BOX_HEIGHT);
    climax_edit = conception_box(QString(), PLOT_BOX_HEIGHT);
    ending_edit = conception_box(QString(), PLOT_BOX_HEIGHT);
    form->addRow(QStringLiteral("核心衝突"), core_conflict_edit);
    form->addRow(QStringLiteral("故事開局"), opening_edit);
    form->addRow(QStringLiteral("預計高潮"), climax_edit);
    form->addRow(QStringLiteral("結局方向"), ending_edit);
    return page;
}

QWidget* BookConceptionDialog::build_world_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(conception_label(QStringLiteral("物品會收入設定庫；勢力與地區也會建立地圖分布與可辨識的資料聯動。")));
    items_edit = conception_box(QStringLiteral("物品格式：名稱｜類型｜持有者｜能力用途｜限制代價｜來源"));
    factions_edit = conception_box(QStringLiteral("勢力格式：名稱｜領袖｜目標理念｜領地｜主要成員｜敵對勢力"));
    locations_edit = conception_box(QStringLiteral("地區格式：名稱｜所屬區域｜地貌｜居民勢力｜資源特產｜相鄰交通"));
    // Each caption is added above its box and every box gets stretch 1, so the three boxes share
    // the tab's height equally.
    const QList<QPair<QString, QPlainTextEdit*>> boxes = {
        {QStringLiteral("物品"), items_edit}, {QStringLiteral("勢力"), factions_edit}, {QStringLiteral("地區"), locations_edit}};
    for (const auto& [caption, box] : boxes) {
        layout->addWidget(conception_label(caption));
        layout->addWidget(box, 1);
    }
    return page;
}

// The row texts are passed untrimmed so that leading blank lines stay; the parsers count every
// line, which keeps the line numbers in their errors the same as the lines in the box.
BookConceptionPlan BookConceptionDialog::plan() const {
    BookConceptionPlan::Fields fields;
    fields.book_name = text::trimmed(name_edit->text());
    fields.genre = text::trimmed(genre_combo->text());
    fields.target_reader = text::trimmed(target_reader_edit->text());
    fields.premise = text::trimmed(premise_edit->toPlainText());
    fields.theme = text::trimmed(theme_edit->text());
    fields.core_conflict = text::trimmed(core_conflict_edit->toPlainText());
    fields.opening = text::trimmed(opening_edit->toPlainText());
    fields.climax = text::trimmed(climax_edit->toPlainText());
    fields.ending = text::trimmed(ending_edit->toPlainText());
    fields.characters_text = characters_edit->toPlainText();
    fields.items_text = items_edit->toPlainText();
    fields.factions_text = factions_edit->toPlainText();
    fields.locations_text = locations_edit->toPlainText();
    fields.outline_text = outline_edit->toPlainText();
    return BookConceptionPlan(std::move(fields));
}

// ai_worker is set from generate_ai_proposal until worker_ended, so this covers the whole run,
// including the moment after a result has arrived but before the worker has ended.
bool BookConceptionDialog::is_busy() const { return ai_worker != nullptr; }

// For example, with an empty idea box, the name "月城", a blank premise and the theme "記憶", the idea
// becomes "月城\n記憶".
QString BookConceptionDialog::ai_idea() const {
    const QString idea = text::trimmed(idea_edit->toPlainText());
    if (!idea.isEmpty()) return idea;
    QStringList parts;
    for (const QString& part : {name_edit->text(), premise_edit->toPlainText(), theme_edit->text()}) {
        const QString cleaned = text::trimmed(part);
        if (!cleaned.isEmpty()) parts << cleaned;
    }
    return parts.join(QLatin1Char('\n'));
}

void BookConceptionDialog::generate_ai_proposal() {
    // Without an engine or while a run is in progress nothing starts, even if the button could
    // somehow be clicked.
    if (is_busy() || !ai_engine) return;
    QStringList categories;
    for (QCheckBox* check : std::as_const(ai_category_checks))
        if (check->isChecked()) categories << check->property("category").toString();
    // The idea is checked before the categories, so when both are missing only the idea message is
    // shown.
    const QString idea = ai_idea();
    if (idea.isEmpty()) {
        prompter().information(this, QStringLiteral("尚未輸入故事想法"),
                               QStringLiteral("請先輸入一句故事想法，或先填寫書名與核心概念。"));
        return;
    }
    if (categories.isEmpty()) {
        prompter().information(this, QStringLiteral("尚未選擇"), QStringLiteral("請至少勾選一種構思分類。"));
        return;
    }
    // The old proposal is dropped and the apply button disabled before the run starts, so an
    // earlier proposal cannot be applied while its preview is being replaced.
    ai_proposal.reset();
    apply_button->setEnabled(false);
    // The worker is parented to the dialog and kept in ai_worker; that pointer is what makes
    // is_busy true.
    ai_worker = new BookConceptionWorker(ai_engine, idea, categories, this);
    connect(ai_worker, &BookConceptionWorker::proposal_ready, this, &BookConceptionDialog::proposal_arrived);
    connect(ai_worker, &BookConceptionWorker::error_occurred, this, &BookConceptionDialog::proposal_failed);
    // The end of the job is handled separately from its result signals, so the busy state is
    // cleared whether the run succeeded or failed.
    connect(ai_worker, &BackgroundJob::ended, this, &BookConceptionDialog::worker_ended);
    // Busy is set before start so the buttons are already disabled when the worker begins.
    set_busy(true);
    preview_edit->setPlainText(QStringLiteral("AI 正在整理劇情與各項資料，請稍候..."));
    ai_worker->start();
}

void BookConceptionDialog::set_busy(bool busy) {
    // Generate is enabled again only when the dialog is idle and an engine exists; disabling the
    // whole button box blocks both confirm and cancel during a run.
    generate_button->setEnabled(!busy && ai_engine);
    button_box->setEnabled(!busy);
    // When busy ends, the status text is left as proposal_arrived or proposal_failed set it.
    if (busy) ai_status_label->setText(QStringLiteral("AI 正在產生構思提案..."));
}

void BookConceptionDialog::proposal_arrived(const BookConceptionAIProposal& proposal) {
    // The proposal is stored in full, because apply_ai_proposal reads it again later rather than
    // reading the preview text.
    ai_proposal = proposal;
    preview_edit->setPlainText(proposal.preview_text());
    apply_button->setEnabled(true);
    ai_status_label->setText(QStringLiteral("AI 提案已完成，尚未套用到新書構思。"));
}

// ai_proposal was already reset when the run started, so after a failure there is nothing to apply
// and the form is left as it was.
void BookConceptionDialog::proposal_failed(const QString& message) {
    preview_edit->setPlainText(QStringLiteral("AI 構思失敗：\n") + message);
    ai_status_label->setText(QStringLiteral("AI 構思失敗，原本內容沒有變更。"));
    apply_button->setEnabled(false);
}

void BookConceptionDialog::worker_ended() {
    // deleteLater rather than delete, because this runs inside a slot connected to the worker's
    // own ended signal.
    if (ai_worker) ai_worker->deleteLater();
    ai_worker = nullptr;
    set_busy(false);
}

void BookConceptionDialog::apply_ai_proposal() {
    // The apply button is enabled only after a proposal arrives, but this guard also covers direct
    // calls.
    if (!ai_proposal) return;
    if (!prompter().question(this, QStringLiteral("確認套用 AI 構思"),
                             QStringLiteral("確定把預覽中的 AI 構思填入已勾選的分類嗎？\n\n"
                                            "對應欄位原本已有的內容會被提案取代；建立新書前仍可繼續修改。"),
                             false))
        return;
    // The categories asked for decide, not the boxes ticked now; the book's name is never the AI's.
    const auto field = [](const BookConceptionAIProposal::Record& record, const char* key) {
        // The first field with the key wins; a key the record lacks gives an empty string, so the
        // matching box is cleared rather than left as it was.
        for (const auto& [name, value] : record)
            if (name == QLatin1String(key)) return value;
        return QString();
    };
    // The five row categories, each paired with its box; any key other than basic, plot or these
    // five changes nothing.
    const QList<QPair<QString, QPlainTextEdit*>> row_boxes = {{QStringLiteral("characters"), characters_edit},
                                                              {QStringLiteral("items"), items_edit},
                                                              {QStringLiteral("factions"), factions_edit},
                                                              {QStringLiteral("locations"), locations_edit},
                                                              {QStringLiteral("outline"), outline_edit}};
    for (const QString& key : ai_proposal->categories()) {
        const BookConceptionAIProposal::Value value = ai_proposal->value(key);
        if (key == QLatin1String("basic")) {
            genre_combo->setText(field(value.object, "genre"));
            target_reader_edit->setText(field(value.object, "target_reader"));
            theme_edit->setText(field(value.object, "theme"));
            premise_edit->setPlainText(field(value.object, "premise"));
        } else if (key == QLatin1String("plot")) {
            core_conflict_edit->setPlainText(field(value.object, "core_conflict"));
            opening_edit->setPlainText(field(value.object, "opening"));
            climax_edit->setPlainText(field(value.object, "climax"));
            ending_edit->setPlainText(field(value.object, "ending"));
        } else {
            // Each box is replaced as a whole, one line per record, joined with newlines; an empty
            // row list empties the box.
            for (const auto& [box_key, box] : row_boxes) {
                if (box_key != key) continue;
                QStringList lines;
                lines.reserve(value.rows.size());
                for (const BookConceptionAIProposal::Record& row : value.rows) lines << BookConceptionAIProposal::row_line(row);
                box->setPlainText(lines.join(QLatin1Char('\n')));
            }
        }
    }
    ai_status_label->setText(QStringLiteral("AI 構思已套用；請到各分類檢查，確認後再建立新書。"));
    // After applying, the basic tab (index 1) is shown so the author can begin checking there.
    tabs->setCurrentIndex(1);
}

// The loop does not stop at the first match; a page holds the widget only when that page is its
// ancestor.
void BookConceptionDialog::show_tab_of(QWidget* widget) {
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(widget)) tabs->setCurrentIndex(i);
}

void BookConceptionDialog::accept() {
    if (is_busy()) return;
    // The plan is taken once, so the name check and every row check below see the same text.
    const BookConceptionPlan current = plan();
    // The name is checked first; if it fails, its tab is shown and the name field gets focus
    // before the warning appears.
    if (const auto message = BookManager::validate_book_name(current.book_name())) {
        show_tab_of(name_edit);
        name_edit->setFocus();
        prompter().warning(this, QStringLiteral("新書名稱不正確"), *message);
        return;
    }
    // Each lambda runs the service's parser only for the ValueError it may throw, and its result
    // is discarded. The boxes are checked in this order, so the first failing one is the one
    // shown.
    const QList<std::pair<QPlainTextEdit*, std::function<void()>>> checks = {
        {characters_edit, [&] { BookConceptionService::parse_characters(current.characters_text()); }},
        {items_edit, [&] { BookConceptionService::parse_items(current.items_text()); }},
        {factions_edit, [&] { BookConceptionService::parse_factions(current.factions_text()); }},
        {locations_edit, [&] { BookConceptionService::parse_locations(current.locations_text()); }},
        {outline_edit, [&] { BookConceptionService::parse_outline(current.outline_text()); }},
    };
    for (const auto& [box, check] : checks) {
        try {
            check();
        } catch (const ValueError& error) {
            show_tab_of(box);
            prompter().warning(this, QStringLiteral("構思內容需要調整"), error.message());
            return;
        }
    }
    QDialog::accept();
}

void BookConceptionDialog::reject() {
    // Cancel is already disabled during a run; this check also covers closing with Escape or the
    // window's close button, which both reach reject.
    if (is_busy()) {
        prompter().information(this, QStringLiteral("AI 正在構思"), QStringLiteral("請等待 AI 構思完成後再關閉視窗。"));
        return;
    }
    QDialog::reject();
}

#include "moc_book_conception_dialog.cpp"
