/*
 * Defines the list the header declares: the built-in genres in list order, the last entry being
 * the one for other or custom genres.
 */
#include "app/books/novel_genres.h"

const QStringList NOVEL_GENRES = {
    QStringLiteral("愛情小說"), QStringLiteral("靈異小說"), QStringLiteral("修仙小說"), QStringLiteral("玄幻小說"),
    QStringLiteral("奇幻小說"), QStringLiteral("武俠小說"), QStringLiteral("推理小說"), QStringLiteral("懸疑小說"),
    QStringLiteral("恐怖小說"), QStringLiteral("科幻小說"), QStringLiteral("都市小說"), QStringLiteral("校園小說"),
    QStringLiteral("歷史小說"), QStringLiteral("軍事小說"), QStringLiteral("末日小說"), QStringLiteral("冒險小說"),
    QStringLiteral("遊戲小說"), QStringLiteral("輕小說"), QStringLiteral("兒童小說"), QStringLiteral("其他／自訂"),
};
