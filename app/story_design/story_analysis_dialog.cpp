/*
 * Builds the modal dialogs of the story design page's analysis flows. StoryAnalysisTextDialog lays
 * out a header, a read-only text that takes the free height and a notice, and creates a button box
 * that it leaves out of the layout. Each subclass adds its own rows and buttons first and then
 * appends that box, so the buttons sit last. The result and evidence dialogs end through custom
 * codes or accept/reject. The two form dialogs share one builder and report the chosen chapter.
 * The proposal previews collect one check box per merge category, whose ticks the caller reads
 * after exec.
 */
#include "app/story_design/story_analysis_dialog.h"

#include "app/common/text.h"
#include "app/story_design/article_fast_analysis.h"
#include "app/story_design/own_work_story_proposal.h"
#include "app/style_library/chapter_scope_combo.h"

#include "app/chapters/novel_document.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Plain text: headers carry the author's titles, which must never be read as markup.
QLabel* analysis_dialog_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

StoryAnalysisTextDialog::StoryAnalysisTextDialog(const QString& window_title, const QSize& size, const QString& header,
                                                 const QString& text, const QString& notice, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(window_title);
    setModal(true);
    resize(size);
    // Installed on the dialog; subclasses append below the notice through layout_, so row order is
    // the order of their addWidget calls.
    layout_ = new QVBoxLayout(this);
    header_label = analysis_dialog_label(header);
    layout_->addWidget(header_label);
    text_view = new QPlainTextEdit;
    text_view->setReadOnly(true);
    text_view->setPlainText(text);
    // Stretch factor 1 gives the text view all spare height, while the labels keep their natural
    // height.
    layout_->addWidget(text_view, 1);
    notice_label = analysis_dialog_label(notice);
    layout_->addWidget(notice_label);
    // Created but not yet laid out: each subclass adds its buttons and then calls
    // layout_->addWidget(buttons_), which keeps any option rows above the buttons.
    buttons_ = new QDialogButtonBox;
    // Only accept-role and reject-role buttons emit these signals; ActionRole buttons do not, so
    // the result dialog ends itself through done().
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The elapsed seconds are rounded half-even to three places, and the second sentence of the notice
// depends on allow_story_import.
FastAnalysisResultDialog::FastAnalysisResultDialog(const ArticleFastAnalysis& analysis, bool allow_story_import,
                                                   QWidget* parent)
    : StoryAnalysisTextDialog(
          QStringLiteral("文章快速分析結果"), QSize(900, 720),
          analysis.source_label + QStringLiteral("｜重新分析 ") + QString::number(analysis.analyzed_units) +
              QStringLiteral("｜沿用快取 ") + QString::number(analysis.cache_hits) + QStringLiteral("｜") +
              text::round_half_even(analysis.elapsed_seconds, 3) + QStringLiteral(" 秒"),
          analysis.evidence_text(),
          QStringLiteral("這是無 AI 的快速證據預覽；沒有修改任何正式小說資料。") +
              (allow_story_import
                   ? QStringLiteral("若要收錄，請按下方按鈕繼續 AI 深度分析；AI 結果仍會先預覽，只有再次確認後才會寫入故事設計。")
                   : QStringLiteral("外部文章只分析，不會收入目前新書。")),
          parent) {
    // Without import permission only the close button is added, and the two import button pointers
    // stay null.
    if (allow_story_import) {
        direct_import_button = buttons_->addButton(QStringLiteral("只收錄確定資料（不使用 AI）"), QDialogButtonBox::ActionRole);
        deep_analysis_button = buttons_->addButton(QStringLiteral("交給 AI 深度分析後收錄"), QDialogButtonBox::ActionRole);
        // exec() then returns 20 or 21, while the reject-role close button ends through the
        // connected rejected signal, so callers can tell all three endings apart by the code.
        connect(direct_import_button, &QPushButton::clicked, this, [this] { done(DIRECT_IMPORT); });
        connect(deep_analysis_button, &QPushButton::clicked, this, [this] { done(DEEP_ANALYSIS); });
    }
    close_button = buttons_->addButton(QStringLiteral("關閉"), QDialogButtonBox::RejectRole);
    layout_->addWidget(buttons_);
}

double EvidenceHandoffDialog::reduction_percent(qint64 characters, qint64 packet_length) {
    // An empty source gives 0 instead of dividing by zero.
    if (characters <= 0) return 0.0;
    // Example: 10,000 characters and a 2,500-character packet give (1 − 0.25) × 100 = 75; a
    // 12,000-character packet would give −20, which is raised to 0.
    return std::max(0.0, (1.0 - double(packet_length) / double(characters)) * 100.0);
}

// Both counts are shown with thousands separators, and the packet is measured with text::length,
// the same measure that is passed to reduction_percent.
EvidenceHandoffDialog::EvidenceHandoffDialog(const ArticleFastAnalysis& analysis, const QString& evidence_text,
                                             QWidget* parent)
    : StoryAnalysisTextDialog(
          QStringLiteral("第一階段完成｜確認交給 AI 深度分析"), QSize(920, 740),
          QStringLiteral("第一階段已完成：原文約 ") + text::with_thousands(analysis.characters()) +
              QStringLiteral(" 字 → 證據包 ") + text::with_thousands(text::length(evidence_text)) +
              QStringLiteral(" 字｜縮減約 ") +
              text::round_half_even(reduction_percent(analysis.characters(), text::length(evidence_text)), 1) +
              QStringLiteral("%"),
          evidence_text,
          QStringLiteral("請先檢查證據。按下確認後，14B 只會收到這份證據包，不會再次收到完整正文；AI "
                         "結果完成後仍會再讓您預覽，確認後才可收入故事設計。"),
          parent) {
    // AcceptRole emits accepted, so confirming ends exec() with Accepted and cancelling ends it
    // with Rejected. No option rows are added here, so the box goes straight below the notice.
    confirm_button = buttons_->addButton(QStringLiteral("確認交給 AI 深度分析"), QDialogButtonBox::AcceptRole);
    cancel_button = buttons_->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    layout_->addWidget(buttons_);
}

namespace {

// A form dialog: the notice, the form rows, then the start and cancel buttons.
QFormLayout* analysis_form_dialog(QDialog& dialog, const QString& notice, const QString& start_label,
                                  QPushButton*& start, QPushButton*& cancel) {
    // The stretch after the form pushes the buttons to the bottom when the dialog is taller than
    // its rows. The form is returned empty so the caller can add rows in order.
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(analysis_dialog_label(notice));
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addLayout(form);
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox;
    // start and cancel are references to the caller's member pointers, which this call fills in.
    start = buttons->addButton(start_label, QDialogButtonBox::AcceptRole);
    cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return form;
}

}  // namespace

FastAnalysisScopeDialog::FastAnalysisScopeDialog(const NovelDocument& document, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("自己的文章快速分析"));
    setModal(true);
    resize(540, 220);
    QFormLayout* form = analysis_form_dialog(
        *this,
        QStringLiteral("使用等級 0／1 快速路線：統計、重複句與目前人物出現次數。不呼叫 AI，不修改正文或故事設定；未變更章節會直接沿用快取。"),
        QStringLiteral("開始快速分析"), start_button, cancel_button);
    scope_box = new QComboBox;
    // fill_chapter_scope fills the choices and chapter_id reads the choice back with
    // chosen_chapter_id, so the two calls must stay paired.
    fill_chapter_scope(scope_box, document);
    form->addRow(QStringLiteral("分析範圍"), scope_box);
}

QString FastAnalysisScopeDialog::chapter_id() const { return chosen_chapter_id(scope_box); }

StoryAnalysisSelectionDialog::StoryAnalysisSelectionDialog(const NovelDocument& document, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("分析自己的文章加入故事引擎"));
    setModal(true);
    resize(590, 320);
    QFormLayout* form = analysis_form_dialog(
        *this, QStringLiteral("AI 會產生故事藍圖、大綱節點、文筆規則與伏筆候選。分析結果只會預覽，尚不會修改故事引擎。"),
        QStringLiteral("開始分析"), start_button, cancel_button);
    // The author starts filled in; if the user clears it, values() returns an empty author.
    author_edit = new QLineEdit(QStringLiteral("自己"));
    genre_edit = new QLineEdit;
    genre_edit->setPlaceholderText(QStringLiteral("可留白，由 AI 從文章分析"));
    scope_box = new QComboBox;
    fill_chapter_scope(scope_box, document);
    form->addRow(QStringLiteral("作者名稱"), author_edit);
    form->addRow(QStringLiteral("小說類型"), genre_edit);
    form->addRow(QStringLiteral("分析範圍"), scope_box);
}

StoryAnalysisRequest StoryAnalysisSelectionDialog::values() const {
    // Because of the trimming, a genre of spaces alone reads as empty, the same as a genre left
    // blank.
    return StoryAnalysisRequest{text::trimmed(author_edit->text()), text::trimmed(genre_edit->text()),
                                chosen_chapter_id(scope_box)};
}

// The text shown is the proposal's preview_text. The subclass adds rows with add_option and then
// calls finish.
StoryProposalPreviewDialog::StoryProposalPreviewDialog(const QString& window_title, const QSize& size,
                                                       const QString& header, const OwnWorkStoryProposal& proposal,
                                                       const QString& notice, QWidget* parent)
    : StoryAnalysisTextDialog(window_title, size, header, proposal.preview_text(), notice, parent) {}

QCheckBox* StoryProposalPreviewDialog::add_option(const QString& option, const QString& label, bool available) {
    // available sets both the tick and whether the user can change it. An unavailable category
    // starts unticked and cannot be ticked by the user, so selected_options leaves it out.
    auto* box = new QCheckBox(label);
    box->setChecked(available);
    box->setEnabled(available);
    layout_->addWidget(box);
    // The order of the calls fixes both the row order and the order of selected_options.
    option_boxes.append({option, box});
    return box;
}

void StoryProposalPreviewDialog::finish(const QString& overwrite_label, const QString& confirm_label) {
    // Must follow every add_option call, because the overwrite box and then the buttons go below
    // the option rows. A new QCheckBox starts unticked.
    overwrite_box = new QCheckBox(overwrite_label);
    layout_->addWidget(overwrite_box);
    confirm_button = buttons_->addButton(confirm_label, QDialogButtonBox::AcceptRole);
    cancel_button = buttons_->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    // Enabled when at least one category box is enabled. This is decided once, from availability,
    // and ticks changed later do not update it.
    confirm_button->setEnabled(std::any_of(option_boxes.begin(), option_boxes.end(),
                                           [](const auto& option) { return option.second->isEnabled(); }));
    layout_->addWidget(buttons_);
}

QStringList StoryProposalPreviewDialog::selected_options() const {
    QStringList options;
    // Collects option keys such as beats or style, not the labels.
    for (const auto& [option, box] : option_boxes)
        if (box->isChecked()) options << option;
    return options;
}

// overwrite_box is created by finish, so this reads a box only after finish has run.
bool StoryProposalPreviewDialog::overwrite_existing() const { return overwrite_box->isChecked(); }

FastStoryImportPreviewDialog::FastStoryImportPreviewDialog(const OwnWorkStoryProposal& proposal, QWidget* parent)
    : StoryProposalPreviewDialog(
          QStringLiteral("快速收錄預覽｜未使用 AI"), QSize(860, 700),
          proposal.scope_label() + QStringLiteral("｜大綱 ") + QString::number(proposal.beats.size()) +
              QStringLiteral("｜統計文風 1｜伏筆候選 ") + QString::number(proposal.foreshadows.size()),
          proposal,
          QStringLiteral("快速收錄只使用章節標題、作者摘要、已建檔人物與規則抽取事件；不推測主題或深層文風，只收錄統計文風與含明確線索詞"
                         "的伏筆候選。確認後會先建立備份再寫入。"),
          parent) {
    // Each category is offered only when the proposal carries data for it. With no beats, an empty
    // style context and no foreshadows, every box is disabled and finish leaves the confirm button
    // disabled.
    add_option(QStringLiteral("beats"), QStringLiteral("收錄章節大綱節點"), !proposal.beats.isEmpty());
    add_option(QStringLiteral("style"), QStringLiteral("收錄句長與對話比例等統計文風"),
               !proposal.style.to_context().isEmpty());
    add_option(QStringLiteral("foreshadows"), QStringLiteral("收錄含明確線索詞的伏筆候選"), !proposal.foreshadows.isEmpty());
    finish(QStringLiteral("允許覆蓋既有文風欄位與同名大綱／伏筆（會再次確認）"), QStringLiteral("確認快速收錄"));
}

StoryAnalysisPreviewDialog::StoryAnalysisPreviewDialog(const OwnWorkStoryProposal& proposal, QWidget* parent)
    : StoryProposalPreviewDialog(
          QStringLiteral("故事引擎分析收入預覽"), QSize(900, 760),
          proposal.book_title() + QStringLiteral("｜") + proposal.scope_label() + QStringLiteral("｜") +
              proposal.counts_text(),
          proposal,
          QStringLiteral("未勾選覆蓋時，只會填入空白欄位並新增不同名稱的項目；既有人工資料會保留。伏筆是 AI "
                         "候選，請人工確認後再採用。"),
          parent) {
    // Every category is offered and ticked, so the confirm button is always enabled in this
    // dialog.
    add_option(QStringLiteral("blueprint"), QStringLiteral("加入全書藍圖"), true);
    add_option(QStringLiteral("style"), QStringLiteral("加入文筆風格規則"), true);
    add_option(QStringLiteral("beats"), QStringLiteral("加入大綱節點"), true);
    add_option(QStringLiteral("foreshadows"), QStringLiteral("加入伏筆追蹤"), true);
    finish(QStringLiteral("允許覆蓋既有同名資料（會再次確認）"), QStringLiteral("確認加入故事引擎"));
}

#include "moc_story_analysis_dialog.cpp"
