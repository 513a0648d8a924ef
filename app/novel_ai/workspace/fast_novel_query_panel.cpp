/*
 * Builds the fast query page and sends its triggers into one `query` method that asks the engine
 * on the calling thread. Choosing an example only fills the question line and never asks by
 * itself; Enter and the query button ask without a rebuild, and the rebuild button asks with one.
 * A good answer replaces the answer text and writes a status line made of the route, the cache
 * state and the elapsed time. A blank question or a thrown error shows a dialog and leaves the
 * page as it was.
 */
#include "app/novel_ai/workspace/fast_novel_query_panel.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/workspace/fast_novel_query_engine.h"
#include "app/ui/prompter.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Each example becomes a combo item whose data is the same text, placed after the prompt item.
const QStringList FastNovelQueryPanel::EXAMPLES = {
    QStringLiteral("林夜現在有哪些能力？"), QStringLiteral("上一章出現哪些人物？"), QStringLiteral("林夜多久沒登場？"),
    QStringLiteral("伏筆在哪一章？"),       QStringLiteral("列出地點資料"),         QStringLiteral("列出時間線事件"),
    QStringLiteral("所有章節字數統計"),     QStringLiteral("搜尋重複詞句"),
};

FastNovelQueryPanel::FastNovelQueryPanel(const QString& project_root, QWidget* parent)
    : QWidget(parent), engine_(std::make_unique<FastNovelQueryEngine>(project_root)) {
    auto* layout = new QVBoxLayout(this);

    auto* title = new QLabel(QStringLiteral("快速資料分析器"), this);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    layout->addWidget(title);

    auto* notice = new QLabel(QStringLiteral("本功能只使用小說資料庫、搜尋、快取與規則引擎，不會呼叫 14B、小模型或外接 API，也不會修改小說。"),
                              this);
    notice->setWordWrap(true);
    notice->setStyleSheet(
        QStringLiteral("background: #EAF6EC; border: 1px solid #A8CEAE; padding: 8px; color: #234D2B;"));
    layout->addWidget(notice);

    auto* row = new QHBoxLayout();
    example_combo_ = new QComboBox(this);
    // The prompt item carries an empty QString as data, so choosing it leaves the question line
    // unchanged (see the check in the activated handler).
    example_combo_->addItem(QStringLiteral("選擇常用查詢範例"), QString());
    for (const QString& example : EXAMPLES) example_combo_->addItem(example, example);
    question_edit_ = new QLineEdit(this);
    question_edit_->setPlaceholderText(QStringLiteral("例如：林夜現在有哪些能力？或：第 5 章字數"));
    query_button_ = new QPushButton(QStringLiteral("立即查詢（不使用 AI）"), this);
    rebuild_button_ = new QPushButton(QStringLiteral("重建小說快取"), this);
    row->addWidget(example_combo_);
    row->addWidget(question_edit_, 1);
    row->addWidget(query_button_);
    row->addWidget(rebuild_button_);
    layout->addLayout(row);

    status_label_ = new QLabel(QStringLiteral("快速引擎已準備完成"), this);
    layout->addWidget(status_label_);

    answer_edit_ = new QPlainTextEdit(this);
    answer_edit_->setReadOnly(true);
    answer_edit_->setPlaceholderText(QStringLiteral("查詢結果會顯示在這裡。"));
    layout->addWidget(answer_edit_, 1);

    // `activated` is emitted only when the user picks an item, so filling the combo in code never
    // overwrites the question.
    connect(example_combo_, &QComboBox::activated, this, [this](int index) {
        const QString example = example_combo_->itemData(index).toString();
        if (!example.isEmpty()) question_edit_->setText(example);
    });
    connect(question_edit_, &QLineEdit::returnPressed, this, [this] { query(false); });
    connect(query_button_, &QPushButton::clicked, this, [this] { query(false); });
    // The rebuild button still needs a question: with a blank line it shows the same prompt and
    // nothing is rebuilt.
    connect(rebuild_button_, &QPushButton::clicked, this, [this] { query(true); });
}

FastNovelQueryPanel::~FastNovelQueryPanel() = default;

void FastNovelQueryPanel::query(bool force_refresh) {
    // Trimming makes a question of only spaces count as blank, so the engine's blank-question
    // error is not reached from here.
    const QString question = text::trimmed(question_edit_->text());
    if (question.isEmpty()) {
        prompter().information(this, QStringLiteral("尚未輸入"), QStringLiteral("請輸入要查詢的小說資料。"));
        return;
    }
    // The result is declared outside the try so the widgets are updated only after `ask` has
    // returned normally.
    FastQueryResult result;
    try {
        result = engine_->ask(question, force_refresh);
    } catch (const std::exception& error) {
        // The previous answer stays: a failed question changes nothing on the page.
        prompter().warning(this, QStringLiteral("快速查詢失敗"), error_message(error));
        return;
    }
    answer_edit_->setPlainText(result.answer);
    // With route "R", a cache hit and 3.14159 ms, the status reads "R｜使用快取｜3.1 ms｜未呼叫 AI"; format
    // 'f' with precision 1 keeps one decimal.
    status_label_->setText(result.route + QStringLiteral("｜") +
                           (result.cache_hit ? QStringLiteral("使用快取") : QStringLiteral("資料已重新整理")) +
                           QStringLiteral("｜") + QString::number(result.elapsed_ms, 'f', 1) +
                           QStringLiteral(" ms｜未呼叫 AI"));
}

#include "moc_fast_novel_query_panel.cpp"
