#pragma once
// The whole manuscript: the novel's title and its chapters in reading order.
#include "app/chapters/chapter.h"

#include <QList>
#include <QString>

struct NovelDocument {
    static inline const QString DEFAULT_TITLE = QStringLiteral("未命名小說");

    // The in-memory title is kept as given; it is trimmed only when written.
    explicit NovelDocument(const QString& novel_title = DEFAULT_TITLE, const QList<Chapter>& chapters = {});

    QString novel_title;
    QList<Chapter> chapters;

    // format_version 1, novel_title (trimmed, or the default title when empty), chapters.
    ordered_json to_dict() const;
    // The same object to a StoreJsonWriter (the store's text, without building the tree of a whole
    // manuscript first) or a JsonTreeBuilder.
    template <typename Out>
    void write_json(Out& out) const;
    // Raises ValueError "小說資料格式不正確", "章節資料必須是清單" or the first failing chapter's error.
    static NovelDocument from_dict(const ordered_json& data);
};
