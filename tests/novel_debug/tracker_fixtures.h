#pragma once
// Small in-memory books and designs for the tracker tests.
#include "app/chapters/novel_document.h"
#include "app/novel_debug/novel_issue.h"
#include "app/story_design/story_design_document.h"

#include <QList>
#include <QString>

#include <ostream>

inline QString zh(const char* s) { return QString::fromUtf8(s); }

// Chapter i (from 1) has the id "c<i>", the title "第<i>回", the given content and summary.
inline Chapter tracker_chapter(int i, const QString& content = QString(), const QString& summary = QString(),
                               const QString& title = QString()) {
    return Chapter(title.isEmpty() ? QStringLiteral("第%1回").arg(i) : title, content, summary, QString(),
                   QStringLiteral("c%1").arg(i));
}

// A novel of n chapters "第1回" .. "第n回" without text.
inline NovelDocument empty_chapters(int n) {
    NovelDocument document;
    for (int i = 1; i <= n; ++i) document.chapters.append(tracker_chapter(i));
    return document;
}

inline void PrintTo(const NovelIssue& issue, std::ostream* os) {
    const NovelIssue::Fields& f = issue.fields();
    *os << "{" << f.severity.toStdString() << ", " << f.category.toStdString() << ", " << f.location.toStdString()
        << ", " << f.message.toStdString() << ", " << f.suggestion.toStdString() << ", " << f.chapter_id.toStdString()
        << ", " << f.target_type.toStdString() << ", " << f.target_id.toStdString() << "}";
}
