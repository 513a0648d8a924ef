#pragma once
// One row of the recognition vocabulary that the rule recognisers and the AI share: either a kind
// of thing (category, subtype, the name endings, action words and context words that point to it,
// the words that rule it out) or one named entity of the book with its aliases. Immutable: every
// value is normalised when the row is made, in code or from the file.
#include "app/common/json_text.h"

#include <QString>
#include <QStringList>

class RecognitionTemplate {
public:
    static inline const QString LAYER_BUILTIN = QStringLiteral("builtin");
    static inline const QString LAYER_GENRE = QStringLiteral("genre");
    static inline const QString LAYER_BOOK = QStringLiteral("book");
    static inline const QString STATUS_PENDING = QStringLiteral("pending");
    static inline const QString STATUS_APPROVED = QStringLiteral("approved");
    static inline const QString STATUS_REJECTED = QStringLiteral("rejected");
    static constexpr int MAX_LIST_ENTRIES = 100;
    static constexpr qsizetype MAX_LIST_ENTRY_LENGTH = 200;

    // The values a template is made from, in the file's key order. (Every member has an
    // initialiser so that a designated initialiser may name only some of them.)
    struct Fields {
        QString category{};
        QString subtype{};
        QString name{};
        QStringList aliases{};
        QStringList suffixes{};
        QStringList action_terms{};
        QStringList context_terms{};
        QStringList blocked_terms{};
        QString layer = LAYER_BOOK;
        QString genre{};
        QString status = STATUS_APPROVED;
        QString source{};
        int priority = 50;
        QString template_id{};

        bool operator==(const Fields& other) const = default;
    };

    // Normalises, then checks in this order (ValueError): the category, trimmed, cut to 50 and
    // case-folded, must not be empty ("識別範本必須指定類型。"); the layer (trimmed, cut to 20,
    // case-folded) must be book, genre or builtin ("不支援的識別範本層級。"); the status likewise
    // pending, approved or rejected ("不支援的識別範本核准狀態。"). Subtype cut to 50 and folded;
    // name cut to 200; genre 80; source 300; every text trimmed first. Each list: the first 100
    // entries, trimmed, cut to 200, blanks and repeats dropped. Priority clamped to 0..100. An
    // empty id (trimmed, cut to 100) becomes a new random one.
    explicit RecognitionTemplate(Fields fields);

    const QString& category() const { return f_.category; }
    const QString& subtype() const { return f_.subtype; }
    const QString& name() const { return f_.name; }
    const QStringList& aliases() const { return f_.aliases; }
    const QStringList& suffixes() const { return f_.suffixes; }
    const QStringList& action_terms() const { return f_.action_terms; }
    const QStringList& context_terms() const { return f_.context_terms; }
    const QStringList& blocked_terms() const { return f_.blocked_terms; }
    const QString& layer() const { return f_.layer; }
    const QString& genre() const { return f_.genre; }
    const QString& status() const { return f_.status; }
    const QString& source() const { return f_.source; }
    int priority() const { return f_.priority; }
    const QString& template_id() const { return f_.template_id; }
    const Fields& fields() const { return f_; }

    // The name and its aliases, case-folded once here for the name comparisons of every lookup.
    const QString& folded_name() const { return folded_name_; }
    const QStringList& folded_aliases() const { return folded_aliases_; }

    bool is_approved() const { return f_.status == STATUS_APPROVED; }
    // The name followed by the aliases, repeats removed; the aliases alone when there is no name.
    QStringList tokens() const;

    // The fourteen fields under their names in field order, the lists as lists.
    ordered_json to_dict() const;
    // Not an object: ValueError "識別範本格式不正確。"; unknown keys are ignored. Texts: a number
    // is its decimal text, a missing value, null, false, zero or an empty text is empty. A list
    // field given as one text is split at "，", "、" and ","; any other value that is not a list
    // is empty; its entries are taken as text like the fields. Priority: a whole number, a number
    // cut toward zero or a text of digits; anything else fails. A missing layer, status or
    // priority takes its default; a missing or empty id is `missing_id`, or a new id when that is
    // empty too.
    static RecognitionTemplate from_dict(const ordered_json& data, const QString& missing_id = QString());

    bool operator==(const RecognitionTemplate& other) const { return f_ == other.f_; }

private:
    Fields f_;
    QString folded_name_;
    QStringList folded_aliases_;
};
