#pragma once
// The entries of the article database as a page browses them: which of them match a search text,
// a source type and a category (in list order), each article's length, and the counts of the
// status line. A library of many chapters holds tens of megabytes of text, and the page reads it
// again after every chapter save that changed an entry; so what is derived from an entry (its
// article length, its case-folded search texts) is kept for as long as the entry's texts stay the
// same, and only a changed entry costs work again. The folded texts are made when a search first
// needs them.
#include "app/style_library/style_reference.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

struct StyleReferenceCounts {
    qsizetype total = 0;
    qsizetype own_work = 0;
    qsizetype external_author = 0;
    qsizetype enabled = 0;
    qint64 article_characters = 0;
};

class StyleReferenceIndex {
public:
    void set_entries(const QList<StyleReference>& entries);
    const QList<StyleReference>& entries() const { return entries_; }

    // Code points of the entry's article.
    qsizetype article_length(qsizetype index) const { return derived_[static_cast<size_t>(index)]->article_length; }
    StyleReferenceCounts counts() const { return counts_; }

    // The positions of the entries that match `keyword` (as StyleReference::matches does), have the
    // source type (when not empty) and hold the category among their style categories or as their
    // genre (when not empty), in list order.
    QList<qsizetype> filter(const QString& keyword, const QString& source_type = QString(),
                            const QString& category = QString()) const;

    // Every style category and genre of the entries, each once, in entry order (categories before
    // the genre of each entry).
    QStringList categories() const;

private:
    struct Derived {
        QStringList texts;
        qsizetype article_length = 0;
        mutable QStringList folded;  // empty until a search needs it
        mutable bool is_folded = false;
    };
    using DerivedPointer = std::shared_ptr<const Derived>;

    QList<StyleReference> entries_;
    std::vector<DerivedPointer> derived_;
    // By reference id (unique among the entries of one read).
    QHash<QString, DerivedPointer> by_id_;
    StyleReferenceCounts counts_;
};
