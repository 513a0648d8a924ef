/*
 * Edits one training record of a fixed category in a modal form: the original and revised texts
 * for revisions, and a single content box otherwise. An existing record is loaded with fill. Save
 * checks the required fields, then either copies the form onto a copy of that record and touches
 * it, or builds a new record through the constructor, and keeps the outcome in result_ before
 * accepting. A failed check shows a message and leaves the dialog open.
 */
#include "app/ai_training/training_record_dialog.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/ui/prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TrainingRecordDialog::TrainingRecordDialog(const QString& category, const std::optional<TrainingRecord>& record,
                                           QWidget* parent)
    : QDialog(parent), category_(category), record_(record) {
    setModal(true);
    setWindowTitle(record ? QStringLiteral("編輯 AI 養成資料") : QStringLiteral("新增 AI 養成資料"));
    // Revision forms get extra height for their two text boxes.
    resize(720, category == TrainingRecord::REVISION ? 560 : 460);
    build_ui();
    if (record) fill(*record);
}

void TrainingRecordDialog::build_ui() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    title_edit = new QLineEdit(this);
    scene_combo = new QComboBox(this);
    scene_combo->setEditable(true);
    scene_combo->addItems(TrainingRecord::SCENES);
    // Index 0 is the all-scenes entry; the box is editable, so a scene outside the list can still
    // be typed.
    scene_combo->setCurrentIndex(0);
    original_edit = new QPlainTextEdit(this);
    revised_edit = new QPlainTextEdit(this);
    change_type_edit = new QLineEdit(this);
    content_edit = new QPlainTextEdit(this);
    evidence_edit = new QLineEdit(this);
    status_combo = new QComboBox(this);
    for (const auto& [key, label] : TrainingRecord::STATUS_LABELS) status_combo->addItem(label, key);
    // Index 0 is the first entry of STATUS_LABELS, pending, so a new record starts unapproved.
    status_combo->setCurrentIndex(0);
    enabled_check = new QCheckBox(QStringLiteral("啟用，核准後可交給 AI"), this);
    enabled_check->setChecked(true);

    form->addRow(QStringLiteral("名稱"), title_edit);
    form->addRow(QStringLiteral("適用場景"), scene_combo);
    if (category_ == TrainingRecord::REVISION) {
        original_edit->setMinimumHeight(110);
        revised_edit->setMinimumHeight(110);
        form->addRow(QStringLiteral("AI 原文"), original_edit);
        form->addRow(QStringLiteral("作者修改後"), revised_edit);
        form->addRow(QStringLiteral("修改類型"), change_type_edit);
        // Hidden edits still take part in fill and apply_form, so editing a record keeps the
        // values it holds in fields that this category does not show.
        content_edit->hide();
    } else {
        content_edit->setMinimumHeight(120);
        form->addRow(category_ == TrainingRecord::RULE ? QStringLiteral("創作規則") : QStringLiteral("禁止內容"),
                     content_edit);
        original_edit->hide();
        revised_edit->hide();
        change_type_edit->hide();
    }
    form->addRow(QStringLiteral("原文證據／來源"), evidence_edit);
    form->addRow(QStringLiteral("狀態"), status_combo);
    form->addRow(QString(), enabled_check);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    save_button = buttons->button(QDialogButtonBox::Save);
    cancel_button = buttons->button(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    // Save is connected to clicked rather than to the box's accepted signal, so save decides
    // whether the dialog closes.
    connect(save_button, &QPushButton::clicked, this, &TrainingRecordDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TrainingRecordDialog::fill(const TrainingRecord& record) {
    title_edit->setText(record.title);
    const int scene = scene_combo->findText(record.applicable_scene);
    if (scene >= 0) scene_combo->setCurrentIndex(scene);
    else scene_combo->setEditText(record.applicable_scene);
    original_edit->setPlainText(record.original_text);
    revised_edit->setPlainText(record.revised_text);
    change_type_edit->setText(record.change_type);
    content_edit->setPlainText(record.content);
    evidence_edit->setText(record.evidence);
    // findData gives -1 for a status not in STATUS_LABELS; max turns that into index 0, pending.
    status_combo->setCurrentIndex(std::max(0, status_combo->findData(record.status)));
    enabled_check->setChecked(record.enabled);
}

QString TrainingRecordDialog::missing_field() const {
    const auto blank = [](const QString& value) { return text::trimmed(value).isEmpty(); };
    if (blank(title_edit->text())) return QStringLiteral("請輸入名稱。");
    if (category_ == TrainingRecord::REVISION) {
        if (blank(original_edit->toPlainText()) || blank(revised_edit->toPlainText()))
            return QStringLiteral("請填寫 AI 原文與作者修改後內容。");
    } else if (blank(content_edit->toPlainText())) {
        return QStringLiteral("請輸入內容。");
    }
    return QString();
}

void TrainingRecordDialog::apply_form(TrainingRecordFields& values) const {
    values.title = title_edit->text();
    values.content = content_edit->toPlainText();
    values.original_text = original_edit->toPlainText();
    values.revised_text = revised_edit->toPlainText();
    values.change_type = change_type_edit->text();
    values.applicable_scene = scene_combo->currentText();
    values.evidence = evidence_edit->text();
    values.enabled = enabled_check->isChecked();
    // The status is read from the item data, so the stored value is the key, not the shown label.
    values.status = status_combo->currentData().toString();
}

void TrainingRecordDialog::save() {
    const QString missing = missing_field();
    if (!missing.isEmpty()) {
        prompter().information(this, QStringLiteral("資料未完成"), missing);
        return;
    }
    if (record_) {
        // An edited record skips the constructor, so its values are stored as typed, with no
        // trimming, length limits or status check; besides the form fields, only the updated time
        // changes.
        TrainingRecord edited = *record_;
        apply_form(edited);
        edited.touch();
        result_ = std::move(edited);
    } else {
        TrainingRecord::Init init;
        init.category = category_;
        apply_form(init);
        // The constructor can still reject the values, for example a category outside the three
        // allowed ones; its message is shown and the dialog stays open.
        try {
            result_ = TrainingRecord(std::move(init));
        } catch (const ValueError& error) {
            prompter().information(this, QStringLiteral("資料未完成"), error.message());
            return;
        }
    }
    accept();
}

#include "moc_training_record_dialog.cpp"
