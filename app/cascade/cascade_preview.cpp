/*
 * Sums the four reference counts and renders them, with that total, as five lines of text. This
 * text is shown in the clean-up question and recorded as the operation's "before" entry in growth
 * history.
 */
#include "app/cascade/cascade_preview.h"

#include <QStringList>

int CascadePreview::total() const {
    return f_.entity_links + f_.graph_relations + f_.character_fields + f_.world_fields;
}

QString CascadePreview::summary() const {
    return QStringList{
        QStringLiteral("資料聯動：%1 筆").arg(f_.entity_links),
        QStringLiteral("人物關係圖連線：%1 條").arg(f_.graph_relations),
        QStringLiteral("人物關係欄位：%1 處").arg(f_.character_fields),
        QStringLiteral("物品／技能持有欄位：%1 處").arg(f_.world_fields),
        QStringLiteral("合計影響：%1 項").arg(total()),
    }.join(QLatin1Char('\n'));
}
