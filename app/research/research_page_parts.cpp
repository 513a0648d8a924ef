/*
 * Small widget builders shared by the research pages; they show outside text as plain text and
 * open a source address only after an HTTPS check.
 */
#include "app/research/research_page_parts.h"

#include "app/research/https_link_guard.h"
#include "app/ui/prompter.h"

#include <QLabel>
#include <QTableWidgetItem>

namespace research_page_parts {

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Without PlainText a QLabel may interpret markup found in a title or snippet as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QTableWidgetItem* read_only_cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // No ItemIsEditable flag, so the cell can be selected but never edited in place.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

void open_source(QWidget* parent, const QString& url) {
    // The text check first, then the parsed address: both must say HTTPS.
    if (url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive) && open_https_in_browser(url)) return;
    prompter().warning(parent, QStringLiteral("網址已阻擋"), QStringLiteral("只允許開啟 HTTPS 來源。"));
}

}  // namespace research_page_parts
