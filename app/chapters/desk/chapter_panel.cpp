#include "app/chapters/desk/chapter_panel.h"

#include "app/chapters/desk/chapter_completion_dialog.h"
#include "app/chapters/desk/chapter_desk_session.h"
#include "app/chapters/desk/novel_preview_dialog.h"
#include "app/chapters/desk/text_chapter_import_dialog.h"
#include "app/chapters/desk/writing_display_row.h"
#include "app/chapters/desk/writing_reference_panel.h"
#include "app/common/errors.h"
#include "app/common/path_lock.h"
#include "app/common/text.h"
#include "app/import_export/import_manager.h"
#include "app/import_export/novel_import_service.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// The book folder: the folder above the one holding novel.json, resolved when it exists.
QString book_folder_of(const QString& storage_path) {
    const QString folder = QDir::cleanPath(QFileInfo(storage_path).absolutePath() + QStringLiteral("/.."));
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    return resolved.isEmpty() ? folder : resolved;
}

QPushButton* hidden_button(const QString& text, const QString& tooltip, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    if (!tooltip.isEmpty()) button->setToolTip(tooltip);
    button->hide();
    return button;
}

QAction* named_action(QMenu* menu, const QString& text, const char* name) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

}  // namespace

ChapterPanel::ChapterPanel(const QString& novel_json_path, QWidget* parent)
    : ChapterPanel(novel_json_path, std::nullopt, FileVersion(), nullptr, parent) {}

ChapterPanel::ChapterPanel(const QString& novel_json_path, NovelDocument loaded, FileVersion loaded_version,
                           QWidget* parent)
    : ChapterPanel(novel_json_path, std::optional<NovelDocument>(std::move(loaded)), std::move(loaded_version),
                   nullptr, parent) {}

ChapterPanel::ChapterPanel(const QString& novel_json_path, const QString& read_error, QWidget* parent)
    : ChapterPanel(novel_json_path, std::nullopt, FileVersion(), &read_error, parent) {}

ChapterPanel::ChapterPanel(const QString& novel_json_path, std::optional<NovelDocument> loaded,
                           FileVersion loaded_version, const QString* read_error, QWidget* parent)
    : QWidget(parent), repository(novel_json_path) {
    project_root = book_folder_of(repository.storage_path);
    import_service_ = std::make_unique<NovelImportService>(project_root);
    import_manager_ = std::make_unique<ImportManager>(project_root);
    session_ = new ChapterDeskSession(project_root, this);
    writer_ = new NovelBackgroundWrite(repository, this);
    writer_->on_written = [this](NovelBackgroundWrite::Outcome outcome) { apply_write(std::move(outcome), true); };
    reader_ = new NovelBackgroundRead(repository, this);
    reader_->on_read = [this](NovelBackgroundRead::Outcome outcome) { apply_read(std::move(outcome)); };
    autosave_timer = session_->autosave_timer();
    recovery_timer = session_->recovery_timer();

    run_preview_dialog = [this](const NovelDocument& book, const QString& chapter_id) {
        NovelPreviewDialog dialog(book, chapter_id, this);
        dialog.exec();
    };
    run_import_dialog = [this](const ImportProposal& proposal,
                               const QStringList& duplicate_titles) -> std::optional<QString> {
        TextChapterImportDialog dialog(proposal, duplicate_titles, this);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.selected_mode();
    };
    run_completion_dialog = [](ChapterCompletionDialog& dialog) { dialog.exec(); };

    build_ui();
    wire();
    update_controls(false);
    update_recovery_controls();
    if (loaded) {
        written_version_ = loaded_version;
        session_->set_known_novel(std::move(loaded_version));
        show_book(std::move(loaded));
    } else if (read_error) {
        read_guard_.mark_failed(this, QStringLiteral("讀取失敗"), *read_error);
        show_book(std::nullopt);
    } else {
        reload();
    }
}

ChapterPanel::~ChapterPanel() { disconnect_descendants(this); }

// ---------------------------------------------------------------------------------------------
// Layout

void ChapterPanel::build_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("chapter_splitter"));
    splitter_->addWidget(build_list_column());
    splitter_->addWidget(build_editor_column());
    reference_panel_ = new WritingReferencePanel(project_root, splitter_);
    reference_panel_->setObjectName(QStringLiteral("writing_reference_panel"));
    reference_panel_->setMinimumWidth(320);
    reference_panel_->hide();
    splitter_->addWidget(reference_panel_);
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 3);
    splitter_->setStretchFactor(2, 2);
    splitter_->setSizes({280, 950, 0});
    layout->addWidget(splitter_);
}

QWidget* ChapterPanel::build_list_column() {
    list_column_ = new QWidget(this);
    list_column_->setObjectName(QStringLiteral("chapter_list_column"));
    auto* column = new QVBoxLayout(list_column_);

    novel_title_edit_ = new QLineEdit(list_column_);
    novel_title_edit_->setObjectName(QStringLiteral("novel_title_edit"));
    novel_title_edit_->setPlaceholderText(QStringLiteral("輸入小說名稱"));
    search_edit_ = new QLineEdit(list_column_);
    search_edit_->setObjectName(QStringLiteral("chapter_search_edit"));
    search_edit_->setPlaceholderText(QStringLiteral("搜尋章節名稱或內容..."));
    chapter_list_ = new QListWidget(list_column_);
    chapter_list_->setObjectName(QStringLiteral("chapter_list"));
    chapter_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    chapter_list_->setUniformItemSizes(true);

    add_button_ = new QToolButton(list_column_);
    add_button_->setObjectName(QStringLiteral("add_chapter_button"));
    add_button_->setText(QStringLiteral("＋ 新增章節"));
    add_button_->setToolTip(QStringLiteral("直接新增空白章節；使用右側箭頭可匯入文字章節"));
    add_button_->setPopupMode(QToolButton::MenuButtonPopup);
    auto* add_menu = new QMenu(add_button_);
    add_blank_action_ = named_action(add_menu, QStringLiteral("新增空白章節"), "add_blank_chapter_action");
    import_text_action_ = named_action(add_menu, QStringLiteral("匯入文字章節"), "import_text_chapters_action");
    add_button_->setMenu(add_menu);

    column->addWidget(new QLabel(QStringLiteral("小說名稱"), list_column_));
    column->addWidget(novel_title_edit_);
    column->addWidget(new QLabel(QStringLiteral("章節清單"), list_column_));
    column->addWidget(search_edit_);
    column->addWidget(chapter_list_);
    column->addWidget(add_button_);
    return list_column_;
}

QWidget* ChapterPanel::build_editor_column() {
    auto* editor_column = new QWidget(this);
    auto* column = new QVBoxLayout(editor_column);

    title_label_ = new QLabel(QStringLiteral("請新增或選擇章節"), editor_column);
    title_label_->setObjectName(QStringLiteral("chapter_title_label"));
    title_label_->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
    display_row_ = new WritingDisplayRow(editor_column);
    display_row_->setObjectName(QStringLiteral("writing_display_row"));

    content_edit_ = new QTextEdit(editor_column);
    content_edit_->setObjectName(QStringLiteral("content_editor"));
    content_edit_->setAcceptRichText(false);
    content_edit_->setPlaceholderText(QStringLiteral("在這裡開始寫小說正文..."));
    // Between two stretches, so that a maximum width keeps the text column in the middle.
    auto* content_row = new QHBoxLayout();
    content_row->addStretch();
    content_row->addWidget(content_edit_, 1);
    content_row->addStretch();

    summary_label_ = new QLabel(QStringLiteral("章節摘要"), editor_column);
    summary_edit_ = new QPlainTextEdit(editor_column);
    summary_edit_->setObjectName(QStringLiteral("summary_editor"));
    summary_edit_->setPlaceholderText(QStringLiteral("本章摘要（選填）"));
    summary_edit_->setMaximumHeight(90);
    notes_label_ = new QLabel(QStringLiteral("備註"), editor_column);
    notes_edit_ = new QPlainTextEdit(editor_column);
    notes_edit_->setObjectName(QStringLiteral("notes_editor"));
    notes_edit_->setPlaceholderText(QStringLiteral("本章備註（選填）"));
    notes_edit_->setMaximumHeight(90);

    column->addWidget(title_label_);
    column->addWidget(display_row_);
    column->addLayout(content_row, 1);
    column->addWidget(summary_label_);
    column->addWidget(summary_edit_);
    column->addWidget(notes_label_);
    column->addWidget(notes_edit_);
    column->addWidget(build_status_row());
    return editor_column;
}

QWidget* ChapterPanel::build_status_row() {
    auto* status = new QWidget(this);
    auto* row = new QHBoxLayout(status);
    row->setContentsMargins(0, 0, 0, 0);

    word_count_label_ = new QLabel(QStringLiteral("字數：0"), status);
    word_count_label_->setObjectName(QStringLiteral("word_count_label"));
    save_status_label_ = new QLabel(QStringLiteral("尚未選擇章節"), status);
    save_status_label_->setObjectName(QStringLiteral("save_status_label"));

    reference_toggle_ = new QPushButton(QStringLiteral("資料調閱"), status);
    reference_toggle_->setObjectName(QStringLiteral("writing_reference_toggle"));
    reference_toggle_->setCheckable(true);
    reference_toggle_->setToolTip(QStringLiteral("在章節右側查看本章大綱、人物、設定、伏筆與狀態，不會修改正文"));

    ai_assist_button_ = new QPushButton(QStringLiteral("AI 協助"), status);
    ai_assist_button_->setObjectName(QStringLiteral("ai_assist_button"));
    ai_assist_button_->setToolTip(QStringLiteral("選擇續寫、重寫或建立下一章；AI 會讀取目前新書資料並先產生安全預覽"));

    complete_button_ = new QToolButton(status);
    complete_button_->setObjectName(QStringLiteral("complete_chapter_button"));
    complete_button_->setText(QStringLiteral("本章完成"));
    complete_button_->setToolTip(QStringLiteral("檢查本章摘要、大綱、伏筆、狀態與一致性，並產生下一章交接摘要"));
    auto* complete_menu = new QMenu(complete_button_);
    analysis_action_ = named_action(complete_menu, QStringLiteral("分析目前章節"), "analysis_action");
    linked_update_action_ = named_action(complete_menu, QStringLiteral("正文資料連動更新"), "linked_update_action");
    complete_button_->setMenu(complete_menu);
    // A split button: the face runs the check, the arrow opens the menu.
    complete_button_->setPopupMode(QToolButton::MenuButtonPopup);

    more_button_ = new QToolButton(status);
    more_button_->setObjectName(QStringLiteral("more_button"));
    more_button_->setText(QStringLiteral("⋯ 更多"));
    more_button_->setPopupMode(QToolButton::InstantPopup);
    auto* more_menu = new QMenu(more_button_);
    preview_action_ = named_action(more_menu, QStringLiteral("小說預覽"), "preview_action");
    save_action_ = named_action(more_menu, QStringLiteral("立即儲存"), "save_action");
    recovery_action_ = named_action(more_menu, QStringLiteral("復原未完成草稿"), "recovery_action");
    more_button_->setMenu(more_menu);

    preview_button_ = hidden_button(QStringLiteral("小說預覽"), QString(), "preview_button", status);
    analysis_button_ = hidden_button(QStringLiteral("分析目前章節"), QString(), "analysis_button", status);
    linked_update_button_ = hidden_button(QStringLiteral("正文連動更新"),
                                          QStringLiteral("用規則引擎比對正文與人物、物品、地點、關係及伏筆，預覽確認後才更新"),
                                          "linked_update_button", status);
    save_button_ = hidden_button(QStringLiteral("立即儲存"), QString(), "save_button", status);
    recovery_button_ = hidden_button(QStringLiteral("復原草稿"), QStringLiteral("預覽上次異常中斷前保留的章節內容"),
                                     "recovery_button", status);

    row->addWidget(word_count_label_);
    row->addStretch();
    row->addWidget(save_status_label_);
    row->addWidget(reference_toggle_);
    row->addWidget(ai_assist_button_);
    row->addWidget(complete_button_);
    row->addWidget(more_button_);
    for (QWidget* button : {preview_button_, analysis_button_, linked_update_button_, save_button_, recovery_button_})
        row->addWidget(button);
    return status;
}

void ChapterPanel::wire() {
    connect(session_, &ChapterDeskSession::autosave_due, this, &ChapterPanel::autosave);
    connect(session_, &ChapterDeskSession::draft_due, this, &ChapterPanel::write_recovery_draft);
    connect(session_, &ChapterDeskSession::drafts_changed, this, &ChapterPanel::update_recovery_controls);

    connect(novel_title_edit_, &QLineEdit::editingFinished, this, &ChapterPanel::on_novel_title_edited);
    connect(search_edit_, &QLineEdit::textChanged, this, [this] { refresh_list(); });
    connect(chapter_list_, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* item) { on_current_item_changed(item); });
    connect(chapter_list_, &QListWidget::itemDoubleClicked, this, [this] { rename_chapter(); });
    connect(chapter_list_, &QListWidget::customContextMenuRequested, this, &ChapterPanel::show_list_context_menu);
    connect(add_button_, &QToolButton::clicked, this, &ChapterPanel::add_chapter);
    connect(add_blank_action_, &QAction::triggered, this, &ChapterPanel::add_chapter);
    connect(import_text_action_, &QAction::triggered, this, &ChapterPanel::import_text_chapters);

    connect(content_edit_, &QTextEdit::textChanged, this, [this] { on_editor_changed(true); });
    connect(summary_edit_, &QPlainTextEdit::textChanged, this, [this] { on_editor_changed(false); });
    connect(notes_edit_, &QPlainTextEdit::textChanged, this, [this] { on_editor_changed(false); });

    connect(reference_toggle_, &QPushButton::toggled, this, &ChapterPanel::set_writing_reference_open);
    connect(ai_assist_button_, &QPushButton::clicked, this, &ChapterPanel::request_direct_ai_write);
    connect(complete_button_, &QToolButton::clicked, this, &ChapterPanel::open_completion_check);
    connect(analysis_action_, &QAction::triggered, this, &ChapterPanel::request_current_analysis);
    connect(linked_update_action_, &QAction::triggered, this, &ChapterPanel::request_linked_update);
    connect(preview_action_, &QAction::triggered, this, &ChapterPanel::open_preview);
    connect(save_action_, &QAction::triggered, this, [this] { save_current(false); });
    connect(recovery_action_, &QAction::triggered, this, &ChapterPanel::offer_recovery_draft);
    connect(preview_button_, &QPushButton::clicked, this, &ChapterPanel::open_preview);
    connect(analysis_button_, &QPushButton::clicked, this, &ChapterPanel::request_current_analysis);
    connect(linked_update_button_, &QPushButton::clicked, this, &ChapterPanel::request_linked_update);
    connect(save_button_, &QPushButton::clicked, this, [this] { save_current(false); });
    connect(recovery_button_, &QPushButton::clicked, this, &ChapterPanel::offer_recovery_draft);

    connect(display_row_->focus_toggle, &QPushButton::toggled, this, &ChapterPanel::set_focus_mode);
    connect(display_row_->font_box, &QFontComboBox::currentFontChanged, this,
            [this](const QFont& font) { set_writing_font_family(font.family(), true); });
    connect(display_row_->smaller_button, &QPushButton::clicked, this, [this] { adjust_writing_font_size(-1); });
    connect(display_row_->larger_button, &QPushButton::clicked, this, [this] { adjust_writing_font_size(1); });
    connect(display_row_->size_box, &QSpinBox::valueChanged, this, [this](int size) { set_writing_font_size(size, true); });
    connect(display_row_->spacing_box, &QSpinBox::valueChanged, this,
            [this](int spacing) { set_writing_line_spacing(spacing, true); });
    connect(display_row_->width_box, &QComboBox::currentIndexChanged, this,
            [this](int index) { set_writing_editor_width(display_row_->width_box->itemData(index), true); });
    connect(display_row_->reset_button, &QPushButton::clicked, this,
            &ChapterPanel::writing_preferences_reset_requested);
}

// ---------------------------------------------------------------------------------------------
// Reading, the list and the editors

bool ChapterPanel::has_pending_edit() const { return session_->has_pending_edit(); }

bool ChapterPanel::recovery_available() const { return session_->draft_available(); }

void ChapterPanel::reload() {
    // A write under way ends before the file is read. An edit typed since the last save is saved
    // before the book is read again; when that save fails the edit stays in the editors and nothing
    // is re-read over it.
    finish_read();
    finish_write();
    if (has_pending_edit() && !flush_pending()) return;
    // A file untouched since this page last read or wrote it holds the book the page keeps: a long
    // book is shown again from memory instead of being parsed again.
    if (holds_file_on_disk()) {
        session_->set_known_novel(*written_version_);
        show_book(written_document_);
        return;
    }
    std::optional<NovelDocument> loaded;
    written_version_.reset();
    try {
        FileVersion version;
        loaded = repository.load(&version);
        written_version_ = version;
        session_->set_known_novel(std::move(version));
    } catch (const RuntimeError& error) {
        read_guard_.mark_failed(this, QStringLiteral("讀取失敗"), error.message());
    }
    const bool read = loaded.has_value();
    show_book(std::move(loaded));
    if (read) emit novel_read();
}

bool ChapterPanel::holds_file_on_disk() const {
    return written_version_ && written_version_->stamp.regular &&
           written_version_->stamp == FileStamp::of(repository.storage_path);
}

void ChapterPanel::show_book(std::optional<NovelDocument> loaded) {
    if (loaded) read_guard_.mark_read(this);
    document = loaded ? std::move(*loaded) : NovelDocument();
    written_document_ = document;
    novel_title_edit_->setText(document.novel_title);
    refresh_list();
    QTimer::singleShot(0, this, &ChapterPanel::check_recovery);
}

void ChapterPanel::reload_discarding_edits() {
    reload_discarding_edits_in_background({});
    finish_read();
}

void ChapterPanel::reload_discarding_edits_in_background(std::function<void()> applied) {
    // A read already under way is of the file as it was before this call: it is taken first.
    finish_read();
    finish_write();
    // Whatever was typed since the last save still lies in the recovery draft, which the check
    // after the reload offers again.
    session_->drop_pending_edit();
    if (holds_file_on_disk()) {
        session_->set_known_novel(*written_version_);
        show_book(written_document_);
        if (applied) applied();
        return;
    }
    read_applied_ = std::move(applied);
    set_editors_read_only(true);
    // Nothing of the old book may be saved over the file being read.
    read_guard_.set_reading(true);
    reader_->start();
}

bool ChapterPanel::is_reading() const { return reader_->running(); }

void ChapterPanel::finish_read() {
    // A read that was out of date when it ended starts again; the page waits for that one too.
    while (std::optional<NovelBackgroundRead::Outcome> outcome = reader_->wait()) apply_read(std::move(*outcome));
}

void ChapterPanel::apply_read(NovelBackgroundRead::Outcome outcome) {
    // A writer of the book ended while this read ran, which may have begun before the writer's
    // last write: unless the file is still the one it read, the book is read again (the editors
    // stay read-only, and whatever waits for the read waits for that one).
    if (std::exchange(read_must_be_current_, false) &&
        !(outcome.document && outcome.version.stamp.regular &&
          outcome.version.stamp == FileStamp::of(repository.storage_path))) {
        reader_->start();
        return;
    }
    set_editors_read_only(false);
    // The editors were read-only and input completes the read first: whatever still marks an
    // edit came from the old book, which the restored file replaced.
    session_->drop_pending_edit();
    written_version_.reset();
    if (outcome.document) {
        written_version_ = outcome.version;
        session_->set_known_novel(std::move(outcome.version));
    } else {
        read_guard_.mark_failed(this, QStringLiteral("讀取失敗"), outcome.error);
    }
    const bool read = outcome.document.has_value();
    show_book(std::move(outcome.document));
    if (read) emit novel_read();
    if (const std::function<void()> applied = std::exchange(read_applied_, nullptr)) applied();
}

void ChapterPanel::set_editors_read_only(bool read_only) {
    // A read that ends while another writer of the book still runs leaves the editors read-only.
    const bool locked = read_only || book_write_holds_ > 0;
    content_edit_->setReadOnly(locked);
    summary_edit_->setReadOnly(locked);
    notes_edit_->setReadOnly(locked);
    novel_title_edit_->setReadOnly(locked);
}

void ChapterPanel::hold_for_book_write(const QString& operation) {
    // What was typed lands before the writer takes its backup. A save that fails keeps the text in
    // a recovery draft: the read of the written book after the hold drops the pending edit, and
    // the recovery check then offers the draft again.
    finish_read();
    if (!flush_pending() && has_pending_edit()) write_recovery_draft();
    session_->stop_timers();
    ++book_write_holds_;
    book_write_operation_ = operation;
    set_editors_read_only(true);
    set_status(QString());
}

void ChapterPanel::release_book_write() {
    if (book_write_holds_ == 0 || --book_write_holds_ > 0) return;
    book_write_operation_.clear();
    // Nothing could be typed meanwhile. The book the writer left is taken before the author may
    // type again, so that no save of this page writes its older copy over it. A read already under
    // way (the window's reaction to the writer's result starts one) is not waited for: the editors
    // stay read-only until it is in, and it reads again if the file changed after it began.
    if (is_reading()) read_must_be_current_ = true;
    else reload_discarding_edits_in_background({});
    set_editors_read_only(is_reading());
}

void ChapterPanel::select_chapter(const QString& chapter_id) {
    finish_read();
    make_current(chapter_id);
    clear_search_field();
    refresh_list();
}

Chapter* ChapterPanel::current_chapter() {
    const int index = index_of(current_id_);
    return index < 0 ? nullptr : &document.chapters[index];
}

int ChapterPanel::index_of(const QString& chapter_id) const {
    if (chapter_id.isEmpty()) return -1;
    for (int i = 0; i < document.chapters.size(); ++i)
        if (document.chapters[i].chapter_id == chapter_id) return i;
    return -1;
}

void ChapterPanel::settle_pending_edit() {
    // Before the editors are reloaded or another chapter becomes current, a pending edit is saved.
    // When that save fails, save_current has already copied the text into `document`, where it waits
    // for the next successful save; the mark is dropped so that the text is never applied to another
    // chapter.
    if (has_pending_edit() && !flush_pending()) session_->clear_pending_edit();
}

void ChapterPanel::make_current(const QString& chapter_id) {
    settle_pending_edit();
    current_id_ = chapter_id;
}

void ChapterPanel::refresh_list() {
    // Rebuilding reloads the editors from `document`: a pending edit is saved first, never dropped.
    settle_pending_edit();
    {
        const QSignalBlocker blocker(chapter_list_);
        chapter_list_->clear();
        const QString keyword = search_edit_->text();
        for (int i = 0; i < document.chapters.size(); ++i) {
            const Chapter& chapter = document.chapters[i];
            if (!chapter.matches(keyword)) continue;
            auto* item = new QListWidgetItem(QStringLiteral("%1. %2").arg(i + 1).arg(chapter.title));
            item->setData(CHAPTER_ID_ROLE, chapter.chapter_id);
            chapter_list_->addItem(item);
            if (chapter.chapter_id == current_id_) chapter_list_->setCurrentItem(item);
        }
    }
    if (!chapter_list_->currentItem() && chapter_list_->count() > 0) {
        chapter_list_->setCurrentRow(0);  // a selection change: makes the entry current and loads it
    } else if (QListWidgetItem* item = chapter_list_->currentItem()) {
        current_id_ = item->data(CHAPTER_ID_ROLE).toString();
        if (const Chapter* chapter = current_chapter()) load_chapter(*chapter);
    } else {
        current_id_.clear();
        clear_editors();
    }
}

void ChapterPanel::on_current_item_changed(QListWidgetItem* item) {
    if (!item) return;
    make_current(item->data(CHAPTER_ID_ROLE).toString());
    if (const Chapter* chapter = current_chapter()) load_chapter(*chapter);
}

void ChapterPanel::clear_search_field() {
    const QSignalBlocker blocker(search_edit_);
    search_edit_->clear();
}

void ChapterPanel::load_chapter(const Chapter& chapter) {
    const bool was_loading = loading_editor_;
    loading_editor_ = true;
    title_label_->setText(chapter.title);
    content_edit_->setPlainText(chapter.content);
    apply_line_spacing();
    summary_edit_->setPlainText(chapter.summary);
    notes_edit_->setPlainText(chapter.notes);
    loading_editor_ = was_loading;
    session_->clear_pending_edit();
    update_controls(true);
    update_word_count();
    set_status(QStringLiteral("已儲存"));
    if (!reference_panel_->isHidden()) reference_panel_->set_chapter(chapter.chapter_id);
}

void ChapterPanel::clear_editors() {
    const bool was_loading = loading_editor_;
    loading_editor_ = true;
    title_label_->setText(QStringLiteral("請新增或選擇章節"));
    content_edit_->clear();
    apply_line_spacing();
    summary_edit_->clear();
    notes_edit_->clear();
    loading_editor_ = was_loading;
    session_->clear_pending_edit();
    update_controls(false);
    word_count_label_->setText(QStringLiteral("字數：0"));
    set_status(QStringLiteral("尚未選擇章節"));
    reference_panel_->set_chapter(QString());
    if (reference_toggle_->isChecked()) reference_toggle_->setChecked(false);
}

void ChapterPanel::update_controls(bool loaded) {
    chapter_loaded_ = loaded;
    for (QWidget* widget : {static_cast<QWidget*>(content_edit_), static_cast<QWidget*>(summary_edit_),
                            static_cast<QWidget*>(notes_edit_), static_cast<QWidget*>(reference_toggle_),
                            static_cast<QWidget*>(ai_assist_button_),
                            static_cast<QWidget*>(complete_button_), static_cast<QWidget*>(preview_button_),
                            static_cast<QWidget*>(analysis_button_), static_cast<QWidget*>(linked_update_button_),
                            static_cast<QWidget*>(save_button_)})
        widget->setEnabled(loaded);
    for (QAction* action : {save_action_, preview_action_, analysis_action_, linked_update_action_})
        action->setEnabled(loaded);
    update_recovery_controls();
}

void ChapterPanel::update_word_count() {
    word_count_label_->setText(QStringLiteral("字數：") +
                               text::with_thousands(text::solid_length(content_edit_->toPlainText())));
}

void ChapterPanel::set_status(const QString& text) {
    if (book_write_holds_ > 0) {
        save_status_label_->setText(book_write_operation_ + QStringLiteral("，正文暫時唯讀…"));
        return;
    }
    const bool saved_state = text == QStringLiteral("已儲存") || text == QStringLiteral("已自動儲存");
    save_status_label_->setText(saved_state && !outside_change_notice_.isEmpty() ? outside_change_notice_ : text);
}

// Per keystroke: the current chapter's word count and two timer restarts, nothing book-wide.
void ChapterPanel::on_editor_changed(bool content_changed) {
    if (loading_editor_ || current_id_.isEmpty()) return;
    outside_change_notice_.clear();
    ++edit_serial_;
    session_->note_edit();
    if (content_changed) update_word_count();
    set_status(QStringLiteral("等待自動儲存..."));
}

// ---------------------------------------------------------------------------------------------
// Saving

bool ChapterPanel::flush_pending() {
    // Under a read, the book held is the one the file no longer has: nothing of it is saved.
    finish_read();
    // An autosave under way is part of what is pending: its outcome is in before this returns (a
    // failure has shown its box; the edit stays pending for the author to try again).
    if (!finish_write()) return false;
    // A title typed into the field that still has the focus is saved too: the page may go (its
    // window closed, the book switched) before the field reports that the editing finished.
    if (novel_title_edit_->isModified() && !commit_novel_title()) return false;
    if (!has_pending_edit()) return true;
    session_->stop_timers();
    return save_current(true);
}

bool ChapterPanel::save_current(bool silent) {
    finish_read();
    finish_write();
    const bool had_pending = has_pending_edit();
    Chapter* chapter = current_chapter();
    const QString chapter_id = chapter ? chapter->chapter_id : QString();
    if (chapter && had_pending) take_editor_text(*chapter);
    if (!chapter && !had_pending) return true;
    if (!save_document()) return false;
    if (!silent) set_status(QStringLiteral("已儲存"));
    session_->edit_saved();
    set_status(silent ? QStringLiteral("已自動儲存") : QStringLiteral("已儲存"));
    if (!chapter_id.isEmpty() && (!silent || had_pending)) emit chapter_saved(chapter_id);
    return true;
}

bool ChapterPanel::save_document() {
    // Writes land in the order they were asked for: an autosave under way ends first.
    finish_write();
    if (!ensure_editable()) return false;
    try {
        // Held from the check to the write, as every other writer of this process holds it: a
        // whole-book apply running on a worker holds it from its backup to the end of its restore,
        // so this save waits for it instead of landing in between and being rolled back, and the
        // version the apply wrote is kept as another writer's before it is written over.
        const PathLockGuard lock(repository.storage_path);
        // The last writer wins, but another program's version is kept before it is written over.
        session_->keep_outside_change(repository.storage_path);
        FileVersion written;
        repository.save(document, &written);
        note_written(document, std::move(written));
        return true;
    } catch (const RuntimeError& error) {
        prompter().critical(this, QStringLiteral("儲存失敗"), error.message());
        return false;
    }
}

void ChapterPanel::note_written(const NovelDocument& book, FileVersion written) {
    written_document_ = book;
    written_version_ = written;
    const QString replaced = session_->novel_written(std::move(written));
    if (!replaced.isEmpty()) {
        outside_change_notice_ = QStringLiteral("已儲存；其他程式修改過 novel.json，該版本已保留為版本備份 ") +
                                 QFileInfo(replaced).fileName() +
                                 QStringLiteral("，可在「資料安全／版本復原」還原");
    }
}

void ChapterPanel::take_editor_text(Chapter& chapter) {
    chapter.content = content_edit_->toPlainText();
    chapter.summary = summary_edit_->toPlainText();
    chapter.notes = notes_edit_->toPlainText();
    chapter.touch();
}

bool ChapterPanel::is_writing() const { return writer_->running(); }

void ChapterPanel::autosave() {
    finish_read();
    if (writer_->running()) {
        autosave_again_ = true;
        return;
    }
    // Held by another writer of the book: the edit stays pending (and in its recovery draft)
    // rather than going over what that writer writes.
    if (book_write_holds_ > 0) return;
    const bool had_pending = has_pending_edit();
    Chapter* chapter = current_chapter();
    if (!chapter && !had_pending) return;
    const QString chapter_id = chapter ? chapter->chapter_id : QString();
    if (chapter && had_pending) take_editor_text(*chapter);
    if (!ensure_editable()) return;
    // Another writer's version is looked for on the write's thread, under the file's lock, right
    // before the write: a whole-book apply that holds the lock meanwhile and writes the file is
    // then kept before this write goes over it, as for a save that runs at once.
    auto kept = std::make_shared<std::optional<OutsideChangeKept>>();
    writing_ = {chapter_id, edit_serial_, kept};
    writer_->start(document, [kept, root = session_->book_root(), known = session_->known_novel(),
                              path = repository.storage_path] {
        *kept = ChapterDeskSession::keep_outside_version(root, known, path);
    });
}

bool ChapterPanel::finish_write() {
    std::optional<NovelBackgroundWrite::Outcome> outcome = writer_->wait();
    if (!outcome) return true;
    const bool ok = outcome->ok;
    apply_write(std::move(*outcome), false);
    return ok;
}

void ChapterPanel::apply_write(NovelBackgroundWrite::Outcome outcome, bool may_restart) {
    const bool again = std::exchange(autosave_again_, false);
    // Kept even when the write then failed: a next attempt must not keep the same version again.
    if (writing_.kept && *writing_.kept) session_->outside_change_kept(std::move(**writing_.kept));
    if (!outcome.ok) {
        // The text stays in the editors and in `document`, marked pending: the next autosave, save
        // or flush tries again.
        prompter().critical(this, QStringLiteral("儲存失敗"), outcome.error);
        return;
    }
    note_written(outcome.document, std::move(outcome.written));
    // What was typed after the copy was taken is still pending (its autosave comes due again).
    if (edit_serial_ == writing_.edit_serial) {
        session_->edit_saved();
        set_status(QStringLiteral("已儲存"));
    }
    if (!writing_.chapter_id.isEmpty()) emit chapter_saved(writing_.chapter_id);
    if (again && may_restart && has_pending_edit()) autosave();
}

// After a failed read the page holds an empty stand-in for the book; saving it would replace the
// author's unreadable novel.json, so nothing that saves runs until a reload succeeds.
bool ChapterPanel::ensure_editable() {
    if (book_write_holds_ > 0) {
        prompter().warning(this, QStringLiteral("無法編輯"),
                           book_write_operation_ + QStringLiteral("，正文暫時唯讀，請等完成後再編輯。"));
        return false;
    }
    return read_guard_.ensure_writable(this);
}

bool ChapterPanel::ensure_current_chapter() {
    if (current_chapter()) return true;
    prompter().information(this, QStringLiteral("尚未選擇"), QStringLiteral("請先選擇一個章節。"));
    return false;
}

void ChapterPanel::on_novel_title_edited() { commit_novel_title(); }

bool ChapterPanel::commit_novel_title() {
    QString title = text::trimmed(novel_title_edit_->text());
    if (title.isEmpty()) title = NovelDocument::DEFAULT_TITLE;
    novel_title_edit_->setText(title);
    if (title == document.novel_title) return true;
    if (!ensure_editable()) {
        novel_title_edit_->setText(document.novel_title);
        return false;
    }
    const QString previous = document.novel_title;
    document.novel_title = title;
    if (save_document()) {
        set_status(QStringLiteral("已儲存"));
        return true;
    }
    document.novel_title = previous;
    novel_title_edit_->setText(previous);
    return false;
}

#include "moc_chapter_panel.cpp"
