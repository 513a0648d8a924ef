#pragma once
// One entry of the shared article database: a style reference that the writing AI may study. It
// holds descriptive texts, optionally the article itself and a short excerpt, up to five craft
// cards, how far the AI may follow it (`guidance_mode`) and whether it is offered to the AI.
//
// A mutable record: values are cleaned and checked when an entry is made (in code or from the
// file); what is assigned to the fields afterwards is kept as assigned.
#include "app/common/json_text.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Key -> label tables, each in its fixed order.
using StyleLabelTable = QList<QPair<QString, QString>>;

inline const StyleLabelTable SOURCE_TYPE_LABELS = {
    {QStringLiteral("own_work"), QStringLiteral("自己的小說")},
    {QStringLiteral("external_author"), QStringLiteral("其他作者作品")},
};
inline const StyleLabelTable GUIDANCE_MODE_LABELS = {
    {QStringLiteral("analysis_only"), QStringLiteral("只供分析")},
    {QStringLiteral("technique_guidance"), QStringLiteral("高層技巧仿寫")},
    {QStringLiteral("primary_template"), QStringLiteral("主要風格模板")},
};
inline const StyleLabelTable CRAFT_ANALYSIS_LABELS = {
    {QStringLiteral("foreshadow"), QStringLiteral("伏筆方式")},
    {QStringLiteral("narration"), QStringLiteral("敘事方式")},
    {QStringLiteral("hook"), QStringLiteral("章末鉤子方式")},
    {QStringLiteral("style"), QStringLiteral("文風技巧")},
    {QStringLiteral("character"), QStringLiteral("人物塑造方式")},
};
// The style categories that the entry editor offers; an entry may hold others too.
inline const QStringList STYLE_CATEGORY_OPTIONS = {
    QStringLiteral("愛情"), QStringLiteral("靈異"), QStringLiteral("恐怖"), QStringLiteral("懸疑"),
    QStringLiteral("推理"), QStringLiteral("奇幻"), QStringLiteral("玄幻"), QStringLiteral("修仙"),
    QStringLiteral("武俠"), QStringLiteral("科幻"), QStringLiteral("末日"), QStringLiteral("都市"),
    QStringLiteral("歷史"), QStringLiteral("校園"), QStringLiteral("日常"), QStringLiteral("戰鬥"),
    QStringLiteral("輕小說"), QStringLiteral("文學"), QStringLiteral("喜劇"), QStringLiteral("悲劇"),
};

// Craft key -> text, in the order of CRAFT_ANALYSIS_LABELS once cleaned.
using CraftCards = QList<QPair<QString, QString>>;
// The text of one card (empty when there is none).
QString craft_card(const CraftCards& cards, const QString& key);

struct StyleReferenceFields {
    QString author;
    QString book_title;
    QString genre;
    QString style_traits;
    QString excerpt;
    QString source;
    QString notes;
    QString source_type = QStringLiteral("external_author");
    QStringList style_categories;
    QStringList tags;
    QString article_text;
    QString source_key;
    CraftCards craft_analysis;
    QString guidance_mode = QStringLiteral("analysis_only");
    bool enabled = false;
    bool permission_confirmed = false;
    QString reference_id;
    QString created_at;
    QString updated_at;

    bool operator==(const StyleReferenceFields& other) const = default;
};

class StyleReference : public StyleReferenceFields {
public:
    static inline const QString OWN_WORK = QStringLiteral("own_work");
    static inline const QString EXTERNAL_AUTHOR = QStringLiteral("external_author");
    static inline const QString ANALYSIS_ONLY = QStringLiteral("analysis_only");
    // What the AI style analysis writes at the start of `source`: an entry stored without a source
    // type that carries it is the author's own work.
    static inline const QString OWN_WORK_SOURCE_MARKER = QStringLiteral("Solvane 自有作品｜");

    static constexpr int MAX_CATEGORIES = 20;
    static constexpr int MAX_TAGS = 30;
    static constexpr int MAX_LIST_ITEM = 80;
    static constexpr int MAX_CRAFT_CARD = 3000;
    static constexpr int MAX_AUTHOR = 200;
    static constexpr int MAX_BOOK_TITLE = 300;
    static constexpr int MAX_GENRE = 200;
    static constexpr int MAX_STYLE_TRAITS = 4000;
    static constexpr int MAX_EXCERPT = 6000;
    static constexpr int MAX_SOURCE = 500;
    static constexpr int MAX_NOTES = 2000;
    static constexpr int MAX_ARTICLE_TEXT = 80000;
    static constexpr int MAX_SOURCE_KEY = 500;

    using Init = StyleReferenceFields;

    // Cleans and checks, each failure a ValueError with the author's message: the nine texts
    // trimmed; a blank author ("作者名稱不可空白。") or book title ("書名不可空白。"); an unknown
    // source type or guidance mode replaced by the default; the lists cleaned (items trimmed and
    // cut to 80 characters, blanks and repeats dropped; more than 20 categories or 30 tags:
    // "分類或標籤最多只能保存 N 項。"); only the five craft cards kept, trimmed and cut to 3000
    // characters; the first text over its limit: key + " 超過 " + limit + " 字限制。" (nothing is
    // cut); an excerpt or article without confirmed permission. An empty id is a new one; empty
    // times are the current time.
    explicit StyleReference(Init init);

    // Splits one text of categories or tags at "," "，" and "、" (not at semicolons).
    static QStringList split_list_text(const QString& text);

    // updated_at becomes the current UTC time.
    void touch();

    // The 19 members in file order.
    ordered_json to_dict() const;
    // The same object, member by member, to a StoreJsonWriter (a store's text) or a JsonTreeBuilder.
    template <typename Out>
    void write_json(Out& out) const;
    // One stored entry. Not an object: ValueError "小說文章資料格式不正確。". Texts that are missing,
    // null, false or 0 read as empty; a blank source type is `own_work` when the source begins
    // with the own-work marker; the switches are true only for the JSON literal true; categories
    // and tags may be a list or one text (other shapes: see the reader); a blank id is
    // `missing_id`, or a new one when that is empty too. The construction rules then apply.
    static StyleReference from_dict(const ordered_json& data, const QString& missing_id = QString());
    // The source type of a stored entry: its stored text trimmed, or, when that is blank, `own_work`
    // for a source that begins with the own-work marker and `external_author` otherwise.
    static QString stored_source_type(const QString& stored, const QString& source);

    // Whether the trimmed, case-folded keyword is in the case-folded author, title, genre, traits,
    // notes, source type label, categories, tags, source, article, source key or craft texts
    // (not the excerpt or the guidance mode); an empty keyword matches every entry.
    bool matches(const QString& keyword) const;

    // The labels of the source type and guidance mode ("其他作者作品" / "只供分析" for an unknown key).
    QString source_type_label() const;
    QString guidance_mode_label() const;
    // The text of one craft card (empty when the entry has none).
    QString craft(const QString& key) const;
};

// The label of `key` in a table, or `fallback` when the table has no such key.
QString style_label(const StyleLabelTable& table, const QString& key, const QString& fallback);
