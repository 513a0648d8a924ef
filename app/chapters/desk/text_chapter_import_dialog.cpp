/*
 * Shows a proposed text import before anything is written: a summary of source, chapter count and
 * size, a choice of import mode, and a read-only preview. The preview lists warnings, duplicate
 * titles, and each chapter with a short excerpt. Append is always offered, and overwriting
 * same-named chapters only when there are duplicates. Confirm accepts and cancel rejects; the
 * caller reads selected_mode() afterwards.
 */
#include "app/chapters/desk/text_chapter_import_dialog.h"

#include "app/common/text.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// At most this many duplicate titles are listed by name, and the rest are reported as a count.
// Excerpts keep this many characters of the collapsed text.
constexpr qsizetype LISTED_DUPLICATES = 20;
constexpr qsizetype EXCERPT_LENGTH = 220;

// Every run of Unicode white space becomes one blank.
QString collapse_white_space(const QString& s) {
    QString out;
    out.reserve(s.size());
    bool in_space = false;
    // Each code point is tested on its own. For example, "a \n\tb" becomes "a b". Leading and
    // trailing runs become one blank rather than being removed.
    for (const char32_t c : s.toUcs4()) {
        if (text::is_space(c)) {
            if (!in_space) out.append(QLatin1Char(' '));
            in_space = true;
        } else {
            out.append(QString::fromUcs4(&c, 1));
            in_space = false;
        }
    }
    return out;
}

QString excerpt(const QString& content) {
    const QString collapsed = collapse_white_space(content);
    // Content of white space only collapses to a lone blank: that chapter has no text either.
    if (collapsed.isEmpty() || collapsed == QStringLiteral(" ")) return QStringLiteral("（本章沒有正文）");
    // The first EXCERPT_LENGTH of the collapsed text is kept, with no ellipsis added.
    return text::left(collapsed, EXCERPT_LENGTH);
}

QString summary_line(const ImportProposal& proposal) {
    qint64 total_length = 0;
    // The lengths are summed as qint64 and shown with thousands separators.
    for (const Chapter& chapter : proposal.document.chapters) total_length += text::length(chapter.content);
    // Only the last component of the source path is shown.
    return QStringLiteral("來源：") + QFileInfo(proposal.source_path).fileName() + QStringLiteral("｜偵測到 ") +
           QString::number(proposal.document.chapters.size()) + QStringLiteral(" 個章節｜約 ") +
           text::with_thousands(total_length) + QStringLiteral(" 字");
}

QString preview_text(const ImportProposal& proposal, const QStringList& duplicate_titles) {
    QStringList lines;
    if (!proposal.warnings.isEmpty()) {
        lines.append(QStringLiteral("提醒："));
        for (const QString& warning : proposal.warnings) lines.append(QStringLiteral("- ") + warning);
        // An empty line separates each section from the next.
        lines.append(QString());
    }
    if (!duplicate_titles.isEmpty()) {
        lines.append(QStringLiteral("目前新書已有同名章節："));
        // With 25 duplicates, the first 20 are listed and then a line reports the other 5.
        for (const QString& title : duplicate_titles.mid(0, LISTED_DUPLICATES)) lines.append(QStringLiteral("- ") + title);
        if (duplicate_titles.size() > LISTED_DUPLICATES) {
            lines.append(QStringLiteral("- 另有 ") + QString::number(duplicate_titles.size() - LISTED_DUPLICATES) +
                         QStringLiteral(" 個未顯示"));
        }
        lines.append(QString());
    }
    lines.append(QStringLiteral("匯入章節："));
    // The pre-increment below numbers the chapters from 1.
    qsizetype number = 0;
    for (const Chapter& chapter : proposal.document.chapters) {
        lines.append(QString());
        lines.append(QString::number(++number) + QStringLiteral(". ") + chapter.title);
        lines.append(excerpt(chapter.content));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

TextChapterImportDialog::TextChapterImportDialog(const ImportProposal& proposal,
                                                 const QStringList& duplicate_titles, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("匯入文字章節預覽"));
    resize(760, 580);

    summary_label_ = new QLabel(summary_line(proposal), this);
    summary_label_->setObjectName(QStringLiteral("summary_label"));
    summary_label_->setWordWrap(true);

    mode_box_ = new QComboBox(this);
    mode_box_->setObjectName(QStringLiteral("mode_box"));
    mode_box_->addItem(QStringLiteral("新增到目前新書（同名章節自動建立副本）"), MODE_APPEND_UNIQUE);
    // The overwrite mode exists only when there are duplicates, and its label states how many
    // chapters it would replace.
    if (!duplicate_titles.isEmpty()) {
        mode_box_->addItem(QStringLiteral("覆蓋 ") + QString::number(duplicate_titles.size()) +
                               QStringLiteral(" 個同名章節，其他章節新增"),
                           MODE_OVERWRITE_TITLES);
    }
    // Index 0, the append mode, is always the default.
    mode_box_->setCurrentIndex(0);

    auto* mode_row = new QHBoxLayout;
    mode_row->addWidget(new QLabel(QStringLiteral("匯入方式"), this));
    mode_row->addWidget(mode_box_, 1);

    preview_view_ = new QPlainTextEdit(this);
    preview_view_->setObjectName(QStringLiteral("preview_view"));
    preview_view_->setReadOnly(true);
    preview_view_->setPlainText(preview_text(proposal, duplicate_titles));

    confirm_button_ = new QPushButton(QStringLiteral("確認匯入"), this);
    confirm_button_->setObjectName(QStringLiteral("confirm_button"));
    cancel_button_ = new QPushButton(QStringLiteral("取消"), this);
    cancel_button_->setObjectName(QStringLiteral("cancel_button"));
    auto* button_row = new QHBoxLayout;
    button_row->addStretch(1);
    button_row->addWidget(confirm_button_);
    button_row->addWidget(cancel_button_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary_label_);
    layout->addLayout(mode_row);
    layout->addWidget(new QLabel(QStringLiteral("章節內容預覽（尚未寫入）"), this));
    layout->addWidget(preview_view_, 1);
    layout->addLayout(button_row);

    connect(confirm_button_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
}

QString TextChapterImportDialog::selected_mode() const {
    // This returns the item data of the chosen entry, which is one of the two mode values added in
    // the constructor.
    return mode_box_->currentData().toString();
}

#include "moc_text_chapter_import_dialog.cpp"
