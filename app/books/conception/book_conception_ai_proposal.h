#pragma once
// The AI's proposal of a new book's conception, normalised and ready to preview: for each category
// that was asked for, the texts of its object fields or its rows. Immutable. Nothing of it reaches
// the conception form until the author confirms it there.
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// One category the AI may propose, with the fields of its value in their order.
struct AIConceptionCategory {
    QString key;
    QString label;
    bool is_list;  // a list of rows (the conception's row kinds), else one object
    QStringList fields;
};

// The seven categories in their fixed order: basic, plot, characters, items, factions, locations,
// outline. The list categories have exactly the fields of the conception's rows.
extern const QList<AIConceptionCategory> AI_CONCEPTION_CATEGORIES;
// The category of a key; nullptr for a key that is none.
const AIConceptionCategory* ai_conception_category(const QString& key);

class BookConceptionAIProposal {
public:
    // Field key -> text, in the category's field order; every field present.
    using Record = QList<QPair<QString, QString>>;
    // The value of one category: `object` for an object category, `rows` for a list category.
    struct Value {
        Record object;
        QList<Record> rows;

        bool operator==(const Value& other) const = default;
    };

    // `categories`: the keys asked for, in the order given; `data` holds a value for each of them.
    BookConceptionAIProposal(QStringList categories, QHash<QString, Value> data);

    const QStringList& categories() const { return categories_; }
    const QHash<QString, Value>& data() const { return data_; }
    // The value of a category asked for; an empty value for any other key.
    Value value(const QString& key) const { return data_.value(key); }

    // The sections of the categories asked for, in the fixed order, joined by a blank line: the
    // object categories as their title line and one "label：text" line per field with text, the
    // list categories with rows as their title line and one row line each.
    QString preview_text() const;
    // A row as one line of a row text: the fields in order joined by "｜", with every "｜" at the
    // line's end removed (so trailing empty fields leave no bars).
    static QString row_line(const Record& row);

    bool operator==(const BookConceptionAIProposal& other) const = default;

private:
    QStringList categories_;
    QHash<QString, Value> data_;
};
