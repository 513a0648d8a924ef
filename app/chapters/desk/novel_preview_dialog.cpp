/*
 * Builds the preview dialog and renders either the current chapter or the whole novel as plain
 * text, working from its own copy of the document. A change of scope renders the text again and
 * recounts it. A change of font size only resets the view's font. Copy puts the view's text on the
 * clipboard. The constructor ends with one refresh_preview, so the view is filled before the
 * dialog is shown.
 */
#include "app/chapters/desk/novel_preview_dialog.h"

#include "app/common/text.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStringList>
#include <QVBoxLayout>

namespace {

// These are stored as the scope box's item data. refresh_preview compares against SCOPE_ALL alone,
// so any other value renders the current chapter.
const QString SCOPE_CURRENT = QStringLiteral("current");
const QString SCOPE_ALL = QStringLiteral("all");

// Characters that are not Unicode white space, counted by code point.
qint64 count_visible_characters(const QString& s) {
    qint64 n = 0;
    // Working on code points makes a character outside the BMP count once, not twice. For example,
    // "a b" counts 2.
    for (const char32_t c : s.toUcs4()) {
        if (!text::is_space(c)) ++n;
    }
    return n;
}

// Gives a widget the object name by which the dialog's parts are found.
template <typename Widget>
Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

}  // namespace

NovelPreviewDialog::NovelPreviewDialog(const NovelDocument& document, const QString& current_chapter_id,
                                       QWidget* parent)
    : QDialog(parent), document_(document), current_chapter_id_(current_chapter_id) {
    setWindowTitle(QStringLiteral("小說預覽"));
    resize(850, 720);

    scope_box_ = named(new QComboBox(this), "scope_box");
    scope_box_->addItem(QStringLiteral("目前章節"), SCOPE_CURRENT);
    scope_box_->addItem(QStringLiteral("完整小說"), SCOPE_ALL);
    // When no chapter has the id, the first entry (the current chapter) is disabled and the whole
    // novel is chosen, so the dialog never opens on a scope that cannot be shown.
    if (current_chapter() == nullptr) {
        if (auto* model = qobject_cast<QStandardItemModel*>(scope_box_->model())) {
            model->item(0)->setEnabled(false);
        }
        scope_box_->setCurrentIndex(1);
    } else {
        scope_box_->setCurrentIndex(0);
    }

    font_size_box_ = named(new QSpinBox(this), "font_size_box");
    // The font size is limited to 10 to 30 pt and starts at 15.
    font_size_box_->setRange(10, 30);
    font_size_box_->setValue(15);
    font_size_box_->setSuffix(QStringLiteral(" pt"));

    copy_button_ = named(new QPushButton(QStringLiteral("複製預覽內容"), this), "copy_button");
    close_button_ = named(new QPushButton(QStringLiteral("關閉"), this), "close_button");

    auto* top_row = new QHBoxLayout;
    top_row->addWidget(new QLabel(QStringLiteral("預覽範圍"), this));
    top_row->addWidget(scope_box_);
    top_row->addWidget(new QLabel(QStringLiteral("字體"), this));
    top_row->addWidget(font_size_box_);
    top_row->addStretch(1);
    top_row->addWidget(copy_button_);
    top_row->addWidget(close_button_);

    preview_view_ = named(new QPlainTextEdit(this), "preview_view");
    preview_view_->setReadOnly(true);
    preview_view_->setPlaceholderText(QStringLiteral("尚無可預覽的小說內容"));

    count_label_ = named(new QLabel(QStringLiteral("字數：0"), this), "count_label");
    status_label_ = named(new QLabel(QStringLiteral("只讀預覽，不會修改小說內容"), this), "status_label");

    auto* footer = new QHBoxLayout;
    footer->addWidget(count_label_);
    footer->addStretch(1);
    footer->addWidget(status_label_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top_row);
    layout->addWidget(preview_view_, 1);
    layout->addLayout(footer);

    // These are connected after the initial scope index is set, so that setCurrentIndex renders
    // nothing. The first render comes from the call at the end.
    connect(scope_box_, &QComboBox::currentIndexChanged, this, [this] { refresh_preview(); });
    connect(font_size_box_, &QSpinBox::valueChanged, this, [this] { apply_font_size(); });
    connect(copy_button_, &QPushButton::clicked, this, [this] { copy_preview(); });
    connect(close_button_, &QPushButton::clicked, this, &QDialog::reject);

    refresh_preview();
}

const Chapter* NovelPreviewDialog::current_chapter() const {
    // An empty id never matches. When several chapters share the id, the first one wins. The
    // pointer points into document_ and stays valid for the dialog's life.
    if (current_chapter_id_.isEmpty()) return nullptr;
    for (const Chapter& chapter : document_.chapters) {
        if (chapter.chapter_id == current_chapter_id_) return &chapter;
    }
    return nullptr;
}

void NovelPreviewDialog::refresh_preview() {
    const bool whole_novel = scope_box_->currentData().toString() == SCOPE_ALL;
    const QString rendered = whole_novel ? render_full_novel() : render_current_chapter();
    preview_view_->setPlainText(rendered);
    // The count is taken from the rendered text, so titles and placeholder lines are counted along
    // with chapter bodies.
    count_label_->setText(QStringLiteral("字數：") + text::with_thousands(count_visible_characters(rendered)));
    apply_font_size();
}

QString NovelPreviewDialog::render_chapter(const Chapter& chapter) {
    const QString body = text::trimmed(chapter.content);
    // Each chapter renders as its title, a blank line, then its trimmed body, or a placeholder
    // when the body is empty after trimming.
    return chapter.title + QStringLiteral("\n\n") + (body.isEmpty() ? QStringLiteral("（本章尚無正文）") : body);
}

QString NovelPreviewDialog::render_current_chapter() const {
    const Chapter* chapter = current_chapter();
    if (chapter == nullptr) return QStringLiteral("尚未選擇章節。");
    return render_chapter(*chapter);
}

QString NovelPreviewDialog::render_full_novel() const {
    const QString title = text::trimmed(document_.novel_title);
    // The first block is the trimmed novel title, or the document's default title when that is
    // blank. The blocks are joined by three newlines, so "T", "A…", "B…" become
    // "T\n\n\nA…\n\n\nB…".
    QStringList blocks{title.isEmpty() ? NovelDocument::DEFAULT_TITLE : title};
    if (document_.chapters.isEmpty()) {
        blocks.append(QStringLiteral("（尚未建立章節）"));
    }
    for (const Chapter& chapter : document_.chapters) {
        blocks.append(render_chapter(chapter));
    }
    return blocks.join(QStringLiteral("\n\n\n"));
}

void NovelPreviewDialog::apply_font_size() {
    QFont font = preview_view_->font();
    font.setPointSize(font_size_box_->value());
    preview_view_->setFont(font);
}

void NovelPreviewDialog::copy_preview() {
    const QString content = preview_view_->toPlainText();
    // With an empty view, the clipboard and the status label are both left unchanged.
    if (content.isEmpty()) return;
    QGuiApplication::clipboard()->setText(content);
    status_label_->setText(QStringLiteral("預覽內容已複製"));
}

#include "moc_novel_preview_dialog.cpp"
