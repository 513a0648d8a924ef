/*
 * Edits a book's story design in a page of four tabs: two forms for the blueprint and the style
 * rules, and two list-and-detail tabs for plot beats and foreshadows. Every form keystroke marks
 * its field dirty and restarts a single-shot timer; when it fires, save_changes reads the editors,
 * cleans the values through the record constructors and writes only the dirty fields through
 * repository.update. Record actions (add, edit, copy, delete) go through the same save_changes as
 * a change applied to the stored design, so one write carries both the record change and any
 * pending form edit. The StoryDesignRecordKind traits let one set of templates serve both record
 * kinds. Reads may run synchronously or in the background; while a read is pending or after a
 * failed one the forms are read-only and the read guard refuses writes.
 */
#include "app/story_design/story_design_panel.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/background_refresh.h"
#include "app/common/errors.h"
#include "app/common/record_removed.h"
#include "app/common/text.h"
#include "app/story_design/article_fast_analyzer.h"
#include "app/story_design/foreshadow_dialog.h"
#include "app/story_design/own_work_story_analyzer.h"
#include "app/story_design/own_work_story_import_manager.h"
#include "app/story_design/own_work_story_worker.h"
#include "app/story_design/plot_beat_dialog.h"
#include "app/ui/novel_genre_combo_box.h"
#include "app/ui/page_lines.h"
#include "app/ui/page_teardown.h"
#include "app/ui/prompter.h"
#include "app/ui/record_removed_refusal.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace {

const QString DESIGN_SAVED_STATUS = QStringLiteral("已自動儲存；AI 將使用最新故事設計");
const QString DESIGN_SAVE_FAILED_TITLE = QStringLiteral("故事設計儲存失敗");
// Appended to a record's title when it is copied; the copy's construction may cut it, since titles
// are held to 200 code points.
const QString DESIGN_COPY_SUFFIX = QStringLiteral("（副本）");

// Reads the text of any of the three editor kinds the forms build; a null or other widget reads as
// empty, so a field whose name has no editor in the hash gives an empty value.
QString design_editor_text(const QWidget* editor) {
    // The genre combo box is tested first and read through its own text(); it is not a QLineEdit,
    // so the later casts would not reach it.
    if (const auto* genre = qobject_cast<const NovelGenreComboBox*>(editor)) return genre->text();
    if (const auto* line = qobject_cast<const QLineEdit*>(editor)) return line->text();
    if (const auto* box = qobject_cast<const QPlainTextEdit*>(editor)) return box->toPlainText();
    return QString();
}

// Writes into whichever editor kind it is given; the three casts are independent, and a null or
// unknown widget is left alone.
void set_design_editor_text(QWidget* editor, const QString& value) {
    if (auto* genre = qobject_cast<NovelGenreComboBox*>(editor)) genre->setText(value);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setText(value);
    if (auto* box = qobject_cast<QPlainTextEdit*>(editor)) box->setPlainText(value);
}

// A record of a copy: its stored values without the id and the times (so it gets new ones), the
// title marked as a copy; the record's own reading then cuts and clamps.
ordered_json design_copy_values(ordered_json values, const char* id_key, const QString& title) {
    // With the id and both times gone, the record's construction treats them as empty and gives
    // the copy a new id and fresh times.
    values.erase(id_key);
    values.erase("created_at");
    values.erase("updated_at");
    // For example, the title "古劍" becomes "古劍（副本）"; a 199-code-point title becomes 203 and is cut
    // back to 200 by from_dict, keeping only the suffix's first character.
    values["title"] = (title + DESIGN_COPY_SUFFIX).toStdString();
    return values;
}

}  // namespace

// What the page does alike for beats and foreshadows, and where the two differ.
template <typename Record>
struct StoryDesignRecordKind;

// Plot-beat traits: which dialog edits a beat, which tab, list and detail widgets show it, and how
// beats are found, listed, labelled and copied.
template <>
struct StoryDesignRecordKind<PlotBeat> {
    using Dialog = PlotBeatDialog;
    static inline const QString NAME = QStringLiteral("大綱節點");
    static constexpr StoryDesignPanel::InnerTab TAB = StoryDesignPanel::BEATS_TAB;
    // A pointer to a panel member, so the templates reach this kind's widget as this->*Kind::LIST.
    static constexpr QListWidget* StoryDesignPanel::*LIST = &StoryDesignPanel::beat_list;
    static constexpr QPlainTextEdit* StoryDesignPanel::*DETAIL = &StoryDesignPanel::beat_detail;

    static QList<PlotBeat>& records(StoryDesignDocument& design) { return design.beats; }
    static const QList<PlotBeat>& records(const StoryDesignDocument& design) { return design.beats; }
    static const QString& id(const PlotBeat& beat) { return beat.beat_id; }
    static PlotBeat result(const PlotBeatDialog& dialog) { return dialog.result_beat(); }
    // Listed by order, then by title compared by code points.
    static QList<const PlotBeat*> listed(const StoryDesignDocument& design) {
        QList<const PlotBeat*> beats;
        for (const PlotBeat& beat : design.beats) beats.append(&beat);
        // Beats with equal order are ordered by title; stable sort keeps stored order for equal
        // order and title. For example, stored orders and titles (2,"B"), (1,"Z"), (2,"A") list as
        // 1 Z, 2 A, 2 B.
        std::stable_sort(beats.begin(), beats.end(), [](const PlotBeat* a, const PlotBeat* b) {
            if (a->order != b->order) return a->order < b->order;
            return text::compare_code_points(a->title, b->title) < 0;
        });
        return beats;
    }
    // A beat with order 3 and title "開場" shows as "3. 開場".
    static QString row_text(const PlotBeat& beat) { return QString::number(beat.order) + QStringLiteral(". ") + beat.title; }
    static PlotBeat copy_of(const PlotBeat& beat) {
        ordered_json values = design_copy_values(beat.to_dict(), "beat_id", beat.title);
        // The copy sorts just after its original: order 3 gives 4, while 9999 gives 10000, which
        // the beat's construction holds back to 9999.
        values["order"] = beat.order + 1;
        return PlotBeat::from_dict(values);
    }
};

// Foreshadow traits; unlike beats, foreshadows are listed in stored order and a copy keeps the
// original's status and importance.
template <>
struct StoryDesignRecordKind<ForeshadowItem> {
    using Dialog = ForeshadowDialog;
    static inline const QString NAME = QStringLiteral("伏筆");
    static constexpr StoryDesignPanel::InnerTab TAB = StoryDesignPanel::FORESHADOWS_TAB;
    static constexpr QListWidget* StoryDesignPanel::*LIST = &StoryDesignPanel::foreshadow_list;
    static constexpr QPlainTextEdit* StoryDesignPanel::*DETAIL = &StoryDesignPanel::foreshadow_detail;

    static QList<ForeshadowItem>& records(StoryDesignDocument& design) { return design.foreshadows; }
    static const QList<ForeshadowItem>& records(const StoryDesignDocument& design) { return design.foreshadows; }
    static const QString& id(const ForeshadowItem& item) { return item.item_id; }
    static ForeshadowItem result(const ForeshadowDialog& dialog) { return dialog.result_item(); }
    // Listed in stored order.
    static QList<const ForeshadowItem*> listed(const StoryDesignDocument& design) {
        QList<const ForeshadowItem*> items;
        for (const ForeshadowItem& item : design.foreshadows) items.append(&item);
        return items;
    }
    // Status "planted", importance 4 and title "古劍" give "[已埋下] ★4  古劍"; a status that is not one
    // of the states shows its raw key inside the brackets.
    static QString row_text(const ForeshadowItem& item) {
        return QStringLiteral("[") + foreshadow_status_label(item.status) + QStringLiteral("] ★") +
               QString::number(item.importance) + QStringLiteral("  ") + item.title;
    }
    static ForeshadowItem copy_of(const ForeshadowItem& item) {
        return ForeshadowItem::from_dict(design_copy_values(item.to_dict(), "item_id", item.title));
    }
};

// Built once on first call; the vector's order is both the form's row order and the order in which
// saves read the editors. The name strings key the editor hash and the dirty set.
const std::vector<StoryDesignPanel::FormField<StoryBlueprintFields>>& StoryDesignPanel::blueprint_fields() {
    using B = StoryBlueprintFields;
    // Each entry gives the member, form name, row label, whether it takes a multi-line editor, and
    // a placeholder; genre has none because build_form gives it the genre combo box.
    static const std::vector<FormField<B>> fields = {
        {&B::genre, QStringLiteral("genre"), QStringLiteral("書籍風格／類型"), false, {}},
        {&B::target_reader, QStringLiteral("target_reader"), QStringLiteral("目標讀者"), false,
         QStringLiteral("例如：喜歡成長與群像的讀者")},
        {&B::premise, QStringLiteral("premise"), QStringLiteral("核心概念"), true,
         QStringLiteral("用一至三句話說明這本書最吸引人的概念")},
        {&B::theme, QStringLiteral("theme"), QStringLiteral("主題"), true, QStringLiteral("作品想探索的命題，例如自由與責任")},
        {&B::core_conflict, QStringLiteral("core_conflict"), QStringLiteral("核心衝突"), true,
         QStringLiteral("主角最主要的欲望、阻力與代價")},
        {&B::opening, QStringLiteral("opening"), QStringLiteral("開局"), true, QStringLiteral("故事開始時的狀態與引爆事件")},
        {&B::climax, QStringLiteral("climax"), QStringLiteral("高潮"), true, QStringLiteral("最關鍵的抉擇與對抗")},
        {&B::ending, QStringLiteral("ending"), QStringLiteral("結局方向"), true, QStringLiteral("不必寫死，可記錄預計收束方向")},
        {&B::timeline_rules, QStringLiteral("timeline_rules"), QStringLiteral("時間線規則"), true,
         QStringLiteral("年代、時間跨度、倒敘限制等")},
        {&B::constraints, QStringLiteral("constraints"), QStringLiteral("創作限制"), true,
         QStringLiteral("不能違反的世界觀、尺度或內容限制")},
        {&B::notes, QStringLiteral("notes"), QStringLiteral("補充備註"), true, QStringLiteral("其他全書級設計")},
    };
    return fields;
}

// As blueprint_fields, for the style form; viewpoint and tense are single-line rows, the rest
// multi-line.
const std::vector<StoryDesignPanel::FormField<StyleProfileFields>>& StoryDesignPanel::style_fields() {
    using S = StyleProfileFields;
    static const std::vector<FormField<S>> fields = {
        {&S::viewpoint, QStringLiteral("viewpoint"), QStringLiteral("敘事視角"), false,
         QStringLiteral("例如：第三人稱限知，跟隨主角")},
        {&S::tense, QStringLiteral("tense"), QStringLiteral("敘事時態"), false, QStringLiteral("例如：過去式、現在式")},
        {&S::tone, QStringLiteral("tone"), QStringLiteral("整體語調"), true, QStringLiteral("冷峻、溫暖、詼諧、史詩感等")},
        {&S::vocabulary, QStringLiteral("vocabulary"), QStringLiteral("用字偏好"), true,
         QStringLiteral("詞彙難度、時代語感、專有名詞規則")},
        {&S::sentence_rhythm, QStringLiteral("sentence_rhythm"), QStringLiteral("句型與節奏"), true,
         QStringLiteral("長短句比例、段落節拍與留白")},
        {&S::pace, QStringLiteral("pace"), QStringLiteral("劇情速度"), true, QStringLiteral("日常、調查、戰鬥等場景的速度差異")},
        {&S::description_focus, QStringLiteral("description_focus"), QStringLiteral("描寫重點"), true,
         QStringLiteral("五感、動作、心理、環境的比例")},
        {&S::dialogue_style, QStringLiteral("dialogue_style"), QStringLiteral("對話風格"), true,
         QStringLiteral("角色口吻、潛台詞、對話比例")},
        {&S::emotional_intensity, QStringLiteral("emotional_intensity"), QStringLiteral("情緒強度"), true,
         QStringLiteral("情緒表達應克制或外放")},
        {&S::humor_style, QStringLiteral("humor_style"), QStringLiteral("幽默方式"), true, QStringLiteral("吐槽、反差、黑色幽默等")},
        {&S::forbidden, QStringLiteral("forbidden"), QStringLiteral("禁用內容"), true,
         QStringLiteral("禁用詞、陳腔濫調、不要出現的寫法")},
        {&S::custom_rules, QStringLiteral("custom_rules"), QStringLiteral("自訂寫作規則"), true,
         QStringLiteral("AI 每次創作都必須遵守的規則")},
    };
    return fields;
}

// Builds the page and, unless the first read is deferred, loads the design synchronously; a load
// error never escapes the constructor.
StoryDesignPanel::StoryDesignPanel(StoryDesignRepository repository, QString project_root,
                                   std::shared_ptr<NovelProvider> provider, std::function<bool()> prepare_callback,
                                   QWidget* parent, FirstRead first_read)
    : QWidget(parent),
      repository(std::move(repository)),
      project_root(std::move(project_root)),
      provider(std::move(provider)),
      prepare_callback(std::move(prepare_callback)),
      read_guard_(QStringLiteral("故事設計資料"), BookPaths::STORY_DESIGN_FILE),
      reader_(BackgroundRefresh::at_once(this)) {
    // The novel repository and both analysis helpers exist only for a page opened on a book root;
    // with an empty root they stay null.
    if (!this->project_root.isEmpty()) {
        const BookPaths paths(this->project_root);
        novel_repository = std::make_unique<NovelRepository>(paths.novel());
        fast_analyzer = std::make_unique<ArticleFastAnalyzer>(this->project_root);
        analysis_manager = std::make_unique<OwnWorkStoryImportManager>(this->project_root, this->repository);
    }
    // The story analyzer is made only when a provider is given.
    if (this->provider) story_analyzer = std::make_shared<OwnWorkStoryAnalyzer>(this->provider);
    save_timer = new QTimer(this);
    // Single-shot, so each edit restarts the countdown and a burst of typing produces one save
    // after the last change.
    save_timer->setSingleShot(true);
    save_timer->setInterval(AUTOSAVE_DELAY_MS);
    connect(save_timer, &QTimer::timeout, this, &StoryDesignPanel::save_form);
    build_ui();
    // A deferred page starts with read-only forms and a guard that refuses writes until
    // read_design or a background read succeeds.
    if (first_read == FirstRead::WhenShown) {
        // Nothing is shown or saved until the first read.
        read_guard_.set_reading(true);
        set_forms_writable(false);
        return;
    }
    // Only RuntimeError is caught here; the empty design shown in its place is filled with
    // loading_ set, so it marks nothing dirty.
    try {
        show_design(this->repository.load());
        save_status->setText(QStringLiteral("已載入故事設計"));
    } catch (const RuntimeError& error) {
        // The book still opens; the page holds nothing it may save over the unreadable file.
        show_design(StoryDesignDocument());
        set_forms_writable(false);
        save_status->setText(QStringLiteral("故事設計讀取失敗"));
        read_guard_.mark_failed(this, QStringLiteral("故事設計讀取失敗"), error.message());
    }
}

StoryDesignPanel::~StoryDesignPanel() { disconnect_descendants(this); }

// The tab order (blueprint, beats, style, foreshadows) gives the indexes select_record switches to
// through Kind::TAB, so the InnerTab values have to match it.
void StoryDesignPanel::build_ui() {
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("故事設計引擎"));
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold;"));
    layout->addWidget(title);
    auto* hint = new QLabel(
        QStringLiteral("先規劃全書方向，再拆成大綱節點；文筆規則與伏筆會自動提供給 AI 創作與一致性檢查。"));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addLayout(build_analysis_buttons());

    // Each form gets its own dirty set, so blueprint and style edits are tracked and saved apart.
    inner_tabs = new QTabWidget;
    inner_tabs->addTab(build_form(blueprint_fields(), blueprint_editors, dirty_blueprint_), QStringLiteral("全書藍圖"));
    inner_tabs->addTab(build_record_tab(QStringLiteral("用節點描述每一幕、篇章或關鍵轉折；順序可對應預計章節。"),
                                        QStringLiteral("選取大綱節點後，完整資料會顯示在這裡。"),
                                        {QStringLiteral("新增節點"), QStringLiteral("編輯節點"), QStringLiteral("刪除節點")},
                                        beat_list, beat_detail, add_beat_button, edit_beat_button, delete_beat_button),
                       QStringLiteral("大綱節點"));
    inner_tabs->addTab(build_form(style_fields(), style_editors, dirty_style_), QStringLiteral("文筆風格"));
    inner_tabs->addTab(build_record_tab(QStringLiteral("追蹤伏筆是否已埋設、持續發展、完成回收或放棄。"),
                                        QStringLiteral("選取伏筆後，可查看埋設、遞進與回收計畫。"),
                                        {QStringLiteral("新增伏筆"), QStringLiteral("編輯伏筆"), QStringLiteral("刪除伏筆")},
                                        foreshadow_list, foreshadow_detail, add_foreshadow_button,
                                        edit_foreshadow_button, delete_foreshadow_button),
                       QStringLiteral("伏筆追蹤"));
    layout->addWidget(inner_tabs, 1);

    save_status = new QLabel;
    save_status->setStyleSheet(QStringLiteral("color: #557; padding: 4px;"));
    layout->addWidget(save_status);

    // The record buttons, double-clicks and context menus all end in the same add/edit/copy/delete
    // templates.
    connect(add_beat_button, &QPushButton::clicked, this, &StoryDesignPanel::add_beat);
    connect(edit_beat_button, &QPushButton::clicked, this, &StoryDesignPanel::_edit_beat);
    connect(delete_beat_button, &QPushButton::clicked, this, &StoryDesignPanel::delete_beat);
    connect(beat_list, &QListWidget::currentItemChanged, this, [this] { show_detail<PlotBeat>(); });
    connect(beat_list, &QListWidget::itemDoubleClicked, this, &StoryDesignPanel::_edit_beat);
    connect(add_foreshadow_button, &QPushButton::clicked, this, &StoryDesignPanel::add_foreshadow);
    connect(edit_foreshadow_button, &QPushButton::clicked, this, &StoryDesignPanel::_edit_foreshadow);
    connect(delete_foreshadow_button, &QPushButton::clicked, this, &StoryDesignPanel::delete_foreshadow);
    connect(foreshadow_list, &QListWidget::currentItemChanged, this, [this] { show_detail<ForeshadowItem>(); });
    connect(foreshadow_list, &QListWidget::itemDoubleClicked, this, &StoryDesignPanel::_edit_foreshadow);
    // One context-menu hook per list: the menu is made fresh for each request, run modally at the
    // click point, then freed.
    const auto open_menu = [](QListWidget* list, const std::function<QMenu*(QListWidgetItem*)>& create) {
        connect(list, &QListWidget::customContextMenuRequested, list, [list, create](const QPoint& position) {
            QListWidgetItem* item = list->itemAt(position);
            // Making the clicked row current first means current_record, and so the menu's
            // actions, act on that row; a click on empty space leaves the selection as it was.
            if (item) list->setCurrentItem(item);
            QMenu* menu = create(item);
            menu->exec(list->viewport()->mapToGlobal(position));
            // deleteLater, because exec has returned but the triggered action's slot may still be
            // unwinding from the menu's own signal.
            menu->deleteLater();
        });
    };
    open_menu(beat_list, [this](QListWidgetItem* item) { return create_beat_menu(item); });
    open_menu(foreshadow_list, [this](QListWidgetItem* item) { return create_foreshadow_menu(item); });
}

// Builds one scrollable form from a field list, registering each editor under its field name and
// tying its change signal to the shared dirty set.
template <typename Fields>
QWidget* StoryDesignPanel::build_form(const std::vector<FormField<Fields>>& fields, QHash<QString, QWidget*>& editors,
                                      QSet<QString>& dirty) {
    auto* content = new QWidget;
    auto* form = new QFormLayout(content);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    for (const FormField<Fields>& field : fields) {
        QWidget* editor = nullptr;
        const QString name = field.name;
        // Ignored while loading_ is set, so filling editors from the store does not count as an
        // edit. The dirty set is captured by reference; it is a panel member and outlives the
        // editors.
        const auto edited = [this, &dirty, name] {
            if (loading_) return;
            dirty.insert(name);
            save_status->setText(QStringLiteral("內容有變更，準備自動儲存…"));
            save_timer->start();
        };
        // The genre row is chosen by name, not by multi_line, and its placeholder is not used.
        if (field.name == QLatin1String("genre")) {
            auto* genre = new NovelGenreComboBox;
            connect(genre, &QComboBox::editTextChanged, this, edited);
            editor = genre;
        } else if (field.multi_line) {
            auto* box = new QPlainTextEdit;
            box->setMaximumHeight(FORM_EDITOR_MAX_HEIGHT);
            box->setPlaceholderText(field.placeholder);
            connect(box, &QPlainTextEdit::textChanged, this, edited);
            editor = box;
        } else {
            auto* line = new QLineEdit;
            line->setPlaceholderText(field.placeholder);
            connect(line, &QLineEdit::textChanged, this, edited);
            editor = line;
        }
        editors.insert(field.name, editor);
        form->addRow(field.label, editor);
    }
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    return scroll;
}

// Builds a list-plus-detail tab and hands the new widgets back through the reference parameters,
// so the caller's members point at them.
QWidget* StoryDesignPanel::build_record_tab(const QString& line, const QString& placeholder,
                                            const QStringList& button_texts, QListWidget*& list,
                                            QPlainTextEdit*& detail, QPushButton*& add, QPushButton*& edit,
                                            QPushButton*& remove) {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* intro = new QLabel(line);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    // Single selection, because every action works on the one current item; the custom menu policy
    // makes the list emit the signal open_menu listens to.
    list = new QListWidget;
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    detail = new QPlainTextEdit;
    detail->setReadOnly(true);
    detail->setPlaceholderText(placeholder);
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(list);
    splitter->addWidget(detail);
    splitter->setSizes({340, 620});
    layout->addWidget(splitter, 1);
    auto* buttons = new QHBoxLayout;
    // button_texts must hold at least three entries, in add, edit, remove order.
    add = new QPushButton(button_texts.at(0));
    edit = new QPushButton(button_texts.at(1));
    remove = new QPushButton(button_texts.at(2));
    for (QPushButton* button : {add, edit, remove}) buttons->addWidget(button);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return tab;
}

// Replaces the whole page content; both lists select their first row, since no previous selection
// is carried over.
void StoryDesignPanel::show_design(StoryDesignDocument design) {
    document_ = std::move(design);
    fill_forms();
    rebuild_list<PlotBeat>(std::nullopt);
    rebuild_list<ForeshadowItem>(std::nullopt);
}

void StoryDesignPanel::fill_forms() {
    // Guards the editor signals so filling does not mark fields dirty or start the timer.
    loading_ = true;
    for (const auto& field : blueprint_fields())
        set_design_editor_text(blueprint_editors.value(field.name), document_.blueprint.*field.member);
    for (const auto& field : style_fields())
        set_design_editor_text(style_editors.value(field.name), document_.style.*field.member);
    loading_ = false;
    // After a fill the editors match the document, so any queued autosave and dirty marks are
    // dropped; unsaved typing is discarded here.
    save_timer->stop();
    dirty_blueprint_.clear();
    dirty_style_.clear();
}

// Text editors become read-only so their contents can still be selected and scrolled; the genre
// combo box has no such mode and is disabled instead.
void StoryDesignPanel::set_forms_writable(bool writable) {
    for (const QHash<QString, QWidget*>* editors : {&blueprint_editors, &style_editors}) {
        for (QWidget* editor : *editors) {
            if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setReadOnly(!writable);
            else if (auto* box = qobject_cast<QPlainTextEdit*>(editor)) box->setReadOnly(!writable);
            else editor->setEnabled(writable);
        }
    }
}

// Called from both the synchronous and background read failures; the page keeps its last design on
// screen but cannot write it.
void StoryDesignPanel::refuse_writes_after_failed_read() {
    read_guard_.set_reading(false);
    read_guard_.set_read_failed(true);
    set_forms_writable(false);
}

// Reloads the design; the background path returns at once and finishes in the reader's callback,
// the synchronous path throws a failed load on to its caller.
void StoryDesignPanel::read_design() {
    const auto show_read = [this](StoryDesignDocument loaded) {
        read_guard_.mark_read(this);
        set_forms_writable(true);
        show_design(std::move(loaded));
        save_status->setText(QStringLiteral("已重新載入故事設計"));
    };
    if (reader_->in_background()) {
        // The forms hold nothing the author typed here (a normal reload saved it, the restore's
        // dropped it); they stay read-only until the design is in, so nothing typed meanwhile is
        // filled over.
        read_guard_.set_reading(true);
        set_forms_writable(false);
        reading_line::show(this, repository.storage_path);
        // The init-capture copies the repository into the job, so the load works on its own value
        // rather than through the panel.
        reader_->request([repository = repository](const JobContext&) { return repository.load(); },
                         [this, show_read](StoryDesignDocument loaded) {
                             reading_line::hide(this);
                             show_read(std::move(loaded));
                             run_read_steps();
                         });
        return;
    }
    StoryDesignDocument loaded;
    try {
        loaded = repository.load();
    } catch (const RuntimeError&) {
        refuse_writes_after_failed_read();
        // Rethrown so the caller sees the failure; the guard is left refusing writes until a later
        // read succeeds.
        throw;
    }
    show_read(std::move(loaded));
}

// Switches the reader to background mode; the failure handler mirrors the synchronous path's
// refusal and still runs the waiting steps so they are not left queued.
void StoryDesignPanel::read_in_background(RefreshOrder* order) {
    reader_->run_in_background(order);
    connect(reader_, &BackgroundRefresh::failed, this, [this](const QString& message) {
        reading_line::hide(this);
        // The page keeps showing what it showed; the box and its line name the file to mend.
        refuse_writes_after_failed_read();
        read_guard_.mark_failed(this, QStringLiteral("故事設計讀取失敗"), message);
        run_read_steps();
    });
}

bool StoryDesignPanel::is_refreshing() const { return reader_->is_refreshing(); }

// Runs a step now when no read is pending; otherwise it waits for run_read_steps after the read
// ends, whether it succeeded or failed.
void StoryDesignPanel::when_read(std::function<void()> step) {
    if (!is_refreshing()) {
        step();
        return;
    }
    read_steps_.append(std::move(step));
}

void StoryDesignPanel::run_read_steps() {
    // A step may start another read (a refused save reloads): its own steps wait for that one.
    const QList<std::function<void()>> steps = std::exchange(read_steps_, {});
    for (const std::function<void()>& step : steps) step();
}

// Returns false when the pending edit cannot be saved; the design is then not read again.
bool StoryDesignPanel::reload() {
    // A pending form edit is saved before the design is read again; when that save fails the edit
    // stays in the editors and nothing is read over it.
    if (has_pending_edit() && !flush_pending()) return false;
    read_design();
    return true;
}

// fill_forms first puts the shown design back in the editors and clears the dirty sets, so the
// typed edits are dropped instead of saved before the read.
void StoryDesignPanel::reload_discarding_edits() {
    fill_forms();
    read_design();
}

// Stops the countdown so the timer cannot fire a second save after this explicit one.
bool StoryDesignPanel::flush_pending() {
    save_timer->stop();
    return save_form();
}

// Also the timer's slot; with nothing dirty it reports success without touching the store.
bool StoryDesignPanel::save_form() {
    if (!has_pending_edit()) return true;
    return save_changes({});
}

// Refills only the editors of fields the author did not save this time and whose stored value
// changed under the page; for example, an unsaved theme that the store now holds as a new value is
// shown, while a saved premise typed as " 開場 " keeps its spaces although the store holds "開場".
template <typename Fields>
void StoryDesignPanel::refill_changed(const std::vector<FormField<Fields>>& fields,
                                      const QHash<QString, QWidget*>& editors, const QSet<QString>& saved_fields,
                                      const std::type_identity_t<Fields>& before,
                                      const std::type_identity_t<Fields>& after) {
    // The author's own fields keep what was typed (the stored value is its cleaned form).
    for (const FormField<Fields>& field : fields) {
        if (saved_fields.contains(field.name) || before.*field.member == after.*field.member) continue;
        set_design_editor_text(editors.value(field.name), after.*field.member);
    }
}

// Saves the dirty form fields and, when given, a record change, in one repository update, then
// refreshes the page from the design the update returns.
bool StoryDesignPanel::save_changes(const DesignChange& record_change) {
    // The guard is the one set_reading, mark_read and set_read_failed feed; when it refuses,
    // nothing is read from the editors.
    if (!read_guard_.ensure_writable(this)) return false;
    StoryBlueprint::Init blueprint_values;
    for (const auto& field : blueprint_fields())
        blueprint_values.*field.member = design_editor_text(blueprint_editors.value(field.name));
    StyleProfile::Init style_values;
    for (const auto& field : style_fields())
        style_values.*field.member = design_editor_text(style_editors.value(field.name));
    // Constructing the records cleans the typed values (trimmed and cut), so the store receives
    // the cleaned form of each field.
    const StoryBlueprint blueprint(std::move(blueprint_values));
    const StyleProfile style(std::move(style_values));
    // Copied before the update because the dirty sets are cleared on success, while refill_changed
    // still needs to know which fields were written.
    const QSet<QString> saved_blueprint = dirty_blueprint_;
    const QSet<QString> saved_style = dirty_style_;

    StoryDesignDocument saved;
    try {
        // Only dirty fields are copied into the stored design, so fields the author left alone
        // keep whatever the store holds, including values written elsewhere since the page last
        // read.
        saved = repository.update([&](StoryDesignDocument& stored) {
            for (const auto& field : blueprint_fields())
                if (saved_blueprint.contains(field.name)) stored.blueprint.*field.member = blueprint.*field.member;
            for (const auto& field : style_fields())
                if (saved_style.contains(field.name)) stored.style.*field.member = style.*field.member;
            // Runs after the form fields on the same stored design, so a record add or edit also
            // writes any form edit still waiting for the timer.
            if (record_change) record_change(stored);
        });
    } catch (const RecordRemovedError&) {
        // Nothing was written, the form edits neither: the reload saves those on their own.
        refuse_edit_of_removed_record(this, [this] { reload_reporting_failure(); });
        return false;
    } catch (const std::exception& error) {
        // The dirty sets are left as they are, so the edits stay pending and the next flush or
        // timed save tries them again.
        save_status->setText(QStringLiteral("自動儲存失敗"));
        prompter().critical(this, DESIGN_SAVE_FAILED_TITLE, error_message(error));
        return false;
    }

    // Every dirty field has been written, so the pending countdown and the marks go.
    save_timer->stop();
    dirty_blueprint_.clear();
    dirty_style_.clear();
    // The old document is kept only to compare against the saved one in refill_changed.
    const StoryDesignDocument before = std::move(document_);
    document_ = std::move(saved);
    // Refilled editors must not be marked dirty or restart the timer.
    loading_ = true;
    refill_changed(blueprint_fields(), blueprint_editors, saved_blueprint, before.blueprint, document_.blueprint);
    refill_changed(style_fields(), style_editors, saved_style, before.style, document_.style);
    loading_ = false;
    // Selection is carried by record id, not by row, since rows are rebuilt and may move in the
    // sorted beat list.
    const auto current_id = [](const QListWidget* list) -> std::optional<QString> {
        if (!list->currentItem()) return std::nullopt;
        return list->currentItem()->data(RECORD_ID_ROLE).toString();
    };
    rebuild_list<PlotBeat>(current_id(beat_list));
    rebuild_list<ForeshadowItem>(current_id(foreshadow_list));
    save_status->setText(DESIGN_SAVED_STATUS);
    return true;
}

// Rebuilds one list from the document, selecting the first row whose id matches current_id, or the
// first row, or nothing for an empty list.
template <typename Record>
void StoryDesignPanel::rebuild_list(const std::optional<QString>& current_id) {
    using Kind = StoryDesignRecordKind<Record>;
    QListWidget* list = this->*Kind::LIST;
    {
        // Blocked so clearing and refilling does not emit currentItemChanged for each step; the
        // single show_detail after the block refreshes the detail once.
        const QSignalBlocker blocker(list);
        list->clear();
        QListWidgetItem* current = nullptr;
        for (const Record* record : Kind::listed(document_)) {
            auto* item = new QListWidgetItem(Kind::row_text(*record), list);
            item->setData(RECORD_ID_ROLE, Kind::id(*record));
            if (!current && current_id && Kind::id(*record) == *current_id) current = item;
        }
        if (!current && list->count() > 0) current = list->item(0);
        list->setCurrentItem(current);
    }
    show_detail<Record>();
}

// Finds the selected row's record in the document by id and returns a copy; an item whose id is no
// longer in the document gives nullopt.
template <typename Record>
std::optional<Record> StoryDesignPanel::current_record() const {
    using Kind = StoryDesignRecordKind<Record>;
    const QListWidgetItem* item = (this->*Kind::LIST)->currentItem();
    if (!item) return std::nullopt;
    const QString id = item->data(RECORD_ID_ROLE).toString();
    for (const Record& record : Kind::records(document_))
        if (Kind::id(record) == id) return record;
    return std::nullopt;
}

template <typename Record>
void StoryDesignPanel::show_detail() {
    using Kind = StoryDesignRecordKind<Record>;
    const std::optional<Record> record = current_record<Record>();
    (this->*Kind::DETAIL)->setPlainText(record ? record->to_context() : QString());
}

// Shows the kind's tab and selects the row with that id; returns false when no row has it, leaving
// the selection unchanged.
template <typename Record>
bool StoryDesignPanel::select_record(const QString& id) {
    using Kind = StoryDesignRecordKind<Record>;
    inner_tabs->setCurrentIndex(Kind::TAB);
    QListWidget* list = this->*Kind::LIST;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        if (item->data(RECORD_ID_ROLE).toString() != id) continue;
        // Not signal-blocked, so currentItemChanged refreshes the detail pane.
        list->setCurrentItem(item);
        list->scrollToItem(item);
        return true;
    }
    return false;
}

// Runs the record dialog modally; its save callback is the store function, and its boolean result
// tells the dialog whether the save went through.
template <typename Record>
void StoryDesignPanel::run_dialog(const std::optional<Record>& editing, const std::function<bool(const Record&)>& store) {
    typename StoryDesignRecordKind<Record>::Dialog dialog(editing, this);
    dialog.save = store;
    // Posted with the dialog as context so it runs from the loop exec starts, once the dialog is
    // up, and is dropped if the dialog is destroyed first.
    if (on_dialog_shown) QTimer::singleShot(0, &dialog, [this, &dialog] { on_dialog_shown(&dialog); });
    dialog.exec();
}

// Adds a record from an empty dialog; the new record is appended to the stored list and then
// selected.
template <typename Record>
void StoryDesignPanel::add_record() {
    using Kind = StoryDesignRecordKind<Record>;
    if (!read_guard_.ensure_writable(this)) return;
    run_dialog<Record>(std::nullopt, [this](const Record& added) {
        // A failed save returns false before the list is touched; the rebuild then selects the new
        // record by its id.
        if (!save_changes([&added](StoryDesignDocument& stored) { Kind::records(stored).append(added); })) return false;
        rebuild_list<Record>(Kind::id(added));
        return true;
    });
}

// Edits the selected record; without a selection it only shows a notice and opens no dialog.
template <typename Record>
void StoryDesignPanel::edit_record() {
    using Kind = StoryDesignRecordKind<Record>;
    const std::optional<Record> editing = current_record<Record>();
    if (!editing) {
        prompter().information(this, QStringLiteral("尚未選取"), QStringLiteral("請先選取要編輯的") + Kind::NAME + QStringLiteral("。"));
        return;
    }
    if (!read_guard_.ensure_writable(this)) return;
    run_dialog<Record>(editing, [this](const Record& edited) {
        const auto replace = [&edited](StoryDesignDocument& stored) {
            // record_to_edit picks the stored record with the edited id and the assignment
            // replaces it where it stands, keeping its place in stored order.
            record_to_edit(Kind::records(stored), [&](const Record& record) { return Kind::id(record) == Kind::id(edited); }) =
                edited;
        };
        if (!save_changes(replace)) return false;
        rebuild_list<Record>(Kind::id(edited));
        return true;
    });
}

// Copies the selected record without a dialog and selects the copy; with no selection or a refused
// guard it does nothing.
template <typename Record>
void StoryDesignPanel::copy_record() {
    using Kind = StoryDesignRecordKind<Record>;
    const std::optional<Record> original = current_record<Record>();
    if (!original || !read_guard_.ensure_writable(this)) return;
    // Built before the save so its new id is known for the rebuild's selection.
    const Record copy = Kind::copy_of(*original);
    if (!save_changes([&copy](StoryDesignDocument& stored) { Kind::records(stored).append(copy); })) return;
    rebuild_list<Record>(Kind::id(copy));
}

// Deletes the selected record after a confirmation, then selects the first remaining row.
template <typename Record>
void StoryDesignPanel::delete_record() {
    using Kind = StoryDesignRecordKind<Record>;
    const std::optional<Record> doomed = current_record<Record>();
    if (!doomed || !read_guard_.ensure_writable(this)) return;
    if (!prompter().question(this, QStringLiteral("刪除") + Kind::NAME,
                             QStringLiteral("確定刪除「") + doomed->title + QStringLiteral("」？")))
        return;
    const QString id = Kind::id(*doomed);
    const auto remove = [&id](StoryDesignDocument& stored) {
        // Removes every stored record carrying the id, matching by id rather than position, since
        // the stored list may differ from what the page showed.
        Kind::records(stored).removeIf([&id](const Record& record) { return Kind::id(record) == id; });
    };
    if (!save_changes(remove)) return;
    rebuild_list<Record>(std::nullopt);
}

template <typename Record>
QMenu* StoryDesignPanel::create_menu(QListWidgetItem* item) {
    using Kind = StoryDesignRecordKind<Record>;
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("新增") + Kind::NAME, this, [this] { add_record<Record>(); });
    // A click on empty space, or on a row whose record is gone from the document, gets only the
    // add action.
    if (!item || !current_record<Record>()) return menu;
    menu->addSeparator();
    menu->addAction(QStringLiteral("編輯") + Kind::NAME, this, [this] { edit_record<Record>(); });
    menu->addAction(QStringLiteral("複製") + Kind::NAME, this, [this] { copy_record<Record>(); });
    menu->addAction(QStringLiteral("刪除") + Kind::NAME, this, [this] { delete_record<Record>(); });
    return menu;
}

// Per-kind entry points wired to buttons and menus; each forwards to the template for its record
// type.
bool StoryDesignPanel::select_beat(const QString& beat_id) { return select_record<PlotBeat>(beat_id); }
bool StoryDesignPanel::select_foreshadow(const QString& item_id) { return select_record<ForeshadowItem>(item_id); }
void StoryDesignPanel::add_beat() { add_record<PlotBeat>(); }
void StoryDesignPanel::_edit_beat() { edit_record<PlotBeat>(); }
void StoryDesignPanel::copy_beat() { copy_record<PlotBeat>(); }
void StoryDesignPanel::delete_beat() { delete_record<PlotBeat>(); }
void StoryDesignPanel::add_foreshadow() { add_record<ForeshadowItem>(); }
void StoryDesignPanel::_edit_foreshadow() { edit_record<ForeshadowItem>(); }
void StoryDesignPanel::copy_foreshadow() { copy_record<ForeshadowItem>(); }
void StoryDesignPanel::delete_foreshadow() { delete_record<ForeshadowItem>(); }
QMenu* StoryDesignPanel::create_beat_menu(QListWidgetItem* item) { return create_menu<PlotBeat>(item); }
QMenu* StoryDesignPanel::create_foreshadow_menu(QListWidgetItem* item) { return create_menu<ForeshadowItem>(item); }

#include "moc_story_design_panel.cpp"
