/*
 * Edits one article database entry in a scrollable form. The constructor builds the widgets and
 * either fills them from an existing entry or presets the source type and permission box for a new
 * one. try_accept builds a StyleReference from the fields through result_reference. It shows a
 * ValueError as a warning and keeps the dialog open, and otherwise lets the optional save callback
 * decide before closing. A new entry's id is drawn once when the dialog opens, so every save
 * attempt uses the same id.
 */
#include "app/style_library/style_reference_dialog.h"

#include "app/common/errors.h"
#include "app/common/ids.h"
#include "app/common/text.h"
#include "app/common/time_util.h"
#include "app/style_library/own_article_auto_sync_engine.h"
#include "app/ui/dialog_button_row.h"
#include "app/ui/prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Each item shows the label and carries the key as its data, which result_reference reads back.
QComboBox* reference_label_combo(const StyleLabelTable& table) {
    auto* combo = new QComboBox;
    for (const auto& [key, label] : table) combo->addItem(label, key);
    return combo;
}

// Selects the item of `key`, or the first one when the combo box has no such key.
void select_reference_key(QComboBox* combo, const QString& key) {
    combo->setCurrentIndex(std::max(0, combo->findData(key)));
}

QPlainTextEdit* reference_text_box(const QString& placeholder = QString()) {
    auto* box = new QPlainTextEdit;
    box->setPlaceholderText(placeholder);
    return box;
}

// Splits at ASCII and full-width commas, the enumeration comma, ASCII and full-width semicolons
// and line breaks, then drops blank pieces, so "懸疑；靈異\n" gives two items. This splits more widely
// than StyleReference::split_list_text, which keeps semicolons.
QStringList split_reference_items(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[，、;；,\\r\\n]"));
    QStringList items;
    for (const QString& part : text.split(separators)) {
        const QString item = text::trimmed(part);
        if (!item.isEmpty()) items.append(item);
    }
    return items;
}

}  // namespace

StyleReferenceDialog::StyleReferenceDialog(const std::optional<StyleReference>& reference, const QString& source_type,
                                           QWidget* parent)
    : QDialog(parent), editing_(reference), new_reference_id_(new_id()) {
    setWindowTitle(reference ? QStringLiteral("編輯小說文章資料") : QStringLiteral("新增小說文章資料"));
    resize(720, 820);

    auto* reminder = new QLabel(QStringLiteral(
        "小說文章資料庫可保存自己的文章與合法取得的外部文章。AI 只會提取敘事節奏、視角、描寫密度等高層特徵，不應複製原句或冒充原作者。"));
    reminder->setWordWrap(true);

    auto* content = new QWidget;
    auto* form = new QFormLayout(content);
    source_type_combo = reference_label_combo(SOURCE_TYPE_LABELS);
    guidance_mode_combo = reference_label_combo(GUIDANCE_MODE_LABELS);
    author_edit = new QLineEdit;
    book_title_edit = new QLineEdit;
    genre_edit = new QLineEdit;
    categories_edit = new QLineEdit;
    categories_edit->setPlaceholderText(QStringLiteral("例如：懸疑、靈異、第一人稱、慢熱"));
    tags_edit = new QLineEdit;
    tags_edit->setPlaceholderText(QStringLiteral("例如：雨夜、群像、心理描寫"));
    source_edit = new QLineEdit;
    style_traits_edit = reference_text_box(QStringLiteral("例如：短句比例高、有限視角、對話節奏快、環境描寫克制。"));
    excerpt_edit = reference_text_box(QStringLiteral("選填，最多 6,000 字。建議只放有權使用的短篇節錄。"));
    article_edit = reference_text_box(QStringLiteral(
        "可保存自己的小說正文，或你有權使用的外部文章，最多 80,000 字。AI 不會把整篇文章直接塞進提示，只會檢索必要的風格證據。"));
    notes_edit = reference_text_box();
    enabled_check = new QCheckBox(QStringLiteral("啟用後提供給小說 AI 參考"));
    permission_check = new QCheckBox(QStringLiteral("我確認文章與節錄是自己的作品、公共領域，或我有權保存及使用的內容"));

    form->addRow(QStringLiteral("資料性質"), source_type_combo);
    form->addRow(QStringLiteral("創作使用方式"), guidance_mode_combo);
    form->addRow(QStringLiteral("作者（必填）"), author_edit);
    form->addRow(QStringLiteral("書名（必填）"), book_title_edit);
    form->addRow(QStringLiteral("類型／題材"), genre_edit);
    form->addRow(QStringLiteral("風格分類"), categories_edit);
    form->addRow(QStringLiteral("搜尋標籤"), tags_edit);
    form->addRow(QStringLiteral("來源／版本"), source_edit);
    form->addRow(QStringLiteral("風格特徵"), style_traits_edit);
    form->addRow(QStringLiteral("AI 短篇分析樣本"), excerpt_edit);
    form->addRow(QStringLiteral("資料庫文章內容"), article_edit);
    // One box per craft key, in table order; craft_edits maps each key to its box, and fill and
    // result_reference look the boxes up there.
    for (const auto& [key, label] : CRAFT_ANALYSIS_LABELS) {
        QPlainTextEdit* box =
            reference_text_box(QStringLiteral("整理文章的") + label + QStringLiteral("，可由 AI 技巧分析自動產生。"));
        box->setMaximumHeight(CRAFT_CARD_HEIGHT);
        craft_edits.insert(key, box);
        form->addRow(label, box);
    }
    form->addRow(QStringLiteral("備註"), notes_edit);
    form->addRow(enabled_check);
    form->addRow(permission_check);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);

    QHBoxLayout* buttons = save_cancel_row(save_button, cancel_button);
    connect(save_button, &QPushButton::clicked, this, &StyleReferenceDialog::try_accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(reminder);
    layout->addWidget(scroll, 1);
    layout->addLayout(buttons);

    // A new entry preselects the requested source type, falling back to the first item for an
    // unknown one. Permission is pre-ticked only for the author's own work.
    if (reference) {
        fill(*reference);
    } else {
        select_reference_key(source_type_combo, source_type);
        permission_check->setChecked(source_type == StyleReference::OWN_WORK);
    }
}

void StyleReferenceDialog::fill(const StyleReference& reference) {
    select_reference_key(source_type_combo, reference.source_type);
    select_reference_key(guidance_mode_combo, reference.guidance_mode);
    author_edit->setText(reference.author);
    book_title_edit->setText(reference.book_title);
    genre_edit->setText(reference.genre);
    categories_edit->setText(reference.style_categories.join(QStringLiteral("、")));
    tags_edit->setText(reference.tags.join(QStringLiteral("、")));
    source_edit->setText(reference.source);
    style_traits_edit->setPlainText(reference.style_traits);
    excerpt_edit->setPlainText(reference.excerpt);
    article_edit->setPlainText(reference.article_text);
    // A card whose key has no box in the form is skipped.
    for (const auto& [key, card] : reference.craft_analysis)
        if (QPlainTextEdit* box = craft_edits.value(key)) box->setPlainText(card);
    notes_edit->setPlainText(reference.notes);
    enabled_check->setChecked(reference.enabled);
    permission_check->setChecked(reference.permission_confirmed);
}

StyleReference StyleReferenceDialog::result_reference() const {
    StyleReference::Init init;
    init.source_type = source_type_combo->currentData().toString();
    init.guidance_mode = guidance_mode_combo->currentData().toString();
    init.author = author_edit->text();
    init.book_title = book_title_edit->text();
    init.genre = genre_edit->text();
    // Categories and tags are split here with the wider separator set; the constructor then trims
    // them, drops repeats and checks the limits.
    init.style_categories = split_reference_items(categories_edit->text());
    init.tags = split_reference_items(tags_edit->text());
    init.source = source_edit->text();
    init.style_traits = style_traits_edit->toPlainText();
    init.excerpt = excerpt_edit->toPlainText();
    init.article_text = article_edit->toPlainText();
    // Every craft key gets an entry, blank ones included; the constructor drops the blank ones.
    for (const auto& [key, label] : CRAFT_ANALYSIS_LABELS) init.craft_analysis.append({key, craft_edits.value(key)->toPlainText()});
    init.notes = notes_edit->toPlainText();
    init.enabled = enabled_check->isChecked();
    init.permission_confirmed = permission_check->isChecked();

    // An article that its cards do not describe yet gets the rule-based fingerprint in every
    // blank place.
    const QString article = text::trimmed(init.article_text);
    const bool no_card = std::all_of(init.craft_analysis.cbegin(), init.craft_analysis.cend(),
                                     [](const auto& card) { return text::trimmed(card.second).isEmpty(); });
    // No fingerprint is computed when the traits and at least one card are filled, even if other
    // cards are blank. For example, with traits typed and every card blank, only the cards are
    // filled.
    if (!article.isEmpty() && (no_card || text::trimmed(init.style_traits).isEmpty())) {
        const WritingFingerprint fingerprint = OwnArticleAutoSyncEngine::_fingerprint(article);
        if (text::trimmed(init.style_traits).isEmpty()) init.style_traits = fingerprint.text;
        for (auto& [key, card] : init.craft_analysis) {
            if (!text::trimmed(card).isEmpty()) continue;
            for (const auto& [fingerprint_key, fingerprint_card] : fingerprint.craft_analysis)
                if (fingerprint_key == key) card = fingerprint_card;
        }
    }

    // Editing keeps the stored id and creation time. A new entry's creation time stays empty, so
    // the constructor sets it to the current time.
    if (editing_) {
        init.reference_id = editing_->reference_id;
        init.created_at = editing_->created_at;
    } else {
        init.reference_id = new_reference_id_;
    }
    init.updated_at = utc_now_iso();
    return StyleReference(std::move(init));
}

void StyleReferenceDialog::try_accept() {
    std::optional<StyleReference> reference;
    try {
        // Only ValueError is caught here; any other exception from building the entry leaves the
        // slot.
        reference = result_reference();
    } catch (const ValueError& error) {
        prompter().warning(this, QStringLiteral("資料未完成"), error.message());
        return;
    }
    // save is an optional callback; when it returns false, the dialog stays open with the entered
    // values.
    if (save && !save(*reference)) return;
    accept();
}

#include "moc_style_reference_dialog.cpp"
