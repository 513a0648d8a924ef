#pragma once
// The names the entity recogniser knows before it reads a word of prose: every token of the book's
// canon (name, aliases, titles) that names one record of its category, then every token of the
// named recognition templates that names one identity. Built once; only read afterwards.
//
// Every key is case-folded. A later registration of a token overwrites its entry but keeps its
// place, so the catalog order is the order in which tokens were first registered.
#include "app/common/token_scanner.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

class CanonicalEntityRegistry;
class RecognitionTemplate;

class KnownNameCatalog {
public:
    struct Entry {
        QString token;            // case-folded
        QString category;
        QString canonical_name;   // as the record or template writes it
    };

    KnownNameCatalog(const CanonicalEntityRegistry& registry, const QList<RecognitionTemplate>& named_templates);

    // In catalog order.
    const std::vector<Entry>& entries() const { return entries_; }
    // The entries whose token occurs in the case-folded text (plain containment), in catalog
    // order: one pass over the text, whatever the size of the catalog.
    std::vector<const Entry*> entries_in(const QString& folded_text) const;
    // Of the tokens registered as characters, the one whose last occurrence in the case-folded
    // text starts furthest right (the longer one at an equal start); nothing when none occurs.
    const Entry* last_character_in(const QString& folded_text) const;

    // The entry of a name's folded, trimmed form, or nothing.
    const Entry* find(const QString& name) const;
    // The canonical name when the name is a token registered in that very category; otherwise
    // the name, trimmed.
    QString canonical_name(const QString& name, const QString& category) const;
    // The token's registered category when it is one of `allowed`; otherwise empty.
    QString known_category(const QString& name, const QStringList& allowed) const;
    // The name is a canonical name held in the category (item also accepts equipment). An alias
    // is known only once turned into its canonical name.
    bool is_known(const QString& name, const QString& category) const;
    // The canon id kept for (category, the name's canonical name in that category), or empty.
    QString kept_id(const QString& name, const QString& category) const;

private:
    void add(const QString& token, const QString& category, const QString& canonical_name, const QString& canon_id);

    std::vector<Entry> entries_;
    QHash<QString, qsizetype> place_of_token_;          // folded token -> place in entries_
    QHash<QString, QSet<QString>> categories_of_name_;  // folded canonical name -> categories
    QHash<QString, QString> id_of_name_;                // category + U+001F + folded canonical name -> canon id
    TokenScanner all_tokens_;
    TokenScanner character_tokens_;
    std::vector<qsizetype> character_entry_;            // character_tokens_ index -> place in entries_
};
