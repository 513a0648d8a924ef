#pragma once
// The book's story design: a blueprint of the whole book, a style profile, the plot beats (outline
// nodes) and the foreshadows, with the Chinese context text that prompts, trackers and the writing
// reference quote.
//
// All records are plain and mutable. Values are cleaned when a record is made (in code or from the
// file): texts are trimmed of Unicode white space and cut to their limit in code points; missing
// times are stamped with the current UTC time. What is assigned to the fields afterwards is kept
// as assigned (the linked update sets a status directly).
#include "app/common/json_text.h"

#include <QList>
#include <QPair>
#include <QString>

#include <vector>

// The foreshadow states with their labels, in the order the status chooser offers them.
inline const QList<QPair<QString, QString>> FORESHADOW_STATUS_LABELS = {
    {QStringLiteral("planned"), QStringLiteral("預計埋設")},
    {QStringLiteral("planted"), QStringLiteral("已埋下")},
    {QStringLiteral("developing"), QStringLiteral("持續發展")},
    {QStringLiteral("resolved"), QStringLiteral("已回收")},
    {QStringLiteral("abandoned"), QStringLiteral("已放棄")},
};

// The label of a foreshadow state, or the key itself when it is not one of the states.
QString foreshadow_status_label(const QString& status);

// One text field of a record: its file key, its context label and where the record keeps it.
template <typename Fields>
struct StoryTextField {
    const char* key;
    QString label;
    QString Fields::*member;
};

struct StoryBlueprintFields {
    QString genre;
    QString target_reader;
    QString premise;
    QString theme;
    QString core_conflict;
    QString opening;
    QString climax;
    QString ending;
    QString timeline_rules;
    QString constraints;
    QString notes;

    bool operator==(const StoryBlueprintFields& other) const = default;
};

// The plan of the whole book: eleven texts, each at most 20,000 characters.
class StoryBlueprint : public StoryBlueprintFields {
public:
    using Init = StoryBlueprintFields;

    StoryBlueprint() = default;
    explicit StoryBlueprint(Init init);

    // The fields in file order with their context labels.
    static const std::vector<StoryTextField<StoryBlueprintFields>>& fields();

    ordered_json to_dict() const;
    // Never fails: a value that is not an object reads as an empty blueprint; other keys are ignored.
    static StoryBlueprint from_dict(const ordered_json& data);
    // The blueprint of texts as a file holds them (the text form of each value, before cleaning),
    // cleaned once, by construction, as from_dict cleans them; every reader of the file ends here.
    static StoryBlueprint from_stored(Init stored);
    // One "label：value" line per non-empty field; empty for an empty blueprint.
    QString to_context() const;
};

struct StyleProfileFields {
    QString viewpoint;
    QString tense;
    QString tone;
    QString vocabulary;
    QString sentence_rhythm;
    QString pace;
    QString description_focus;
    QString dialogue_style;
    QString emotional_intensity;
    QString humor_style;
    QString forbidden;
    QString custom_rules;

    bool operator==(const StyleProfileFields& other) const = default;
};

// The writing style rules: twelve texts, each at most 20,000 characters.
class StyleProfile : public StyleProfileFields {
public:
    using Init = StyleProfileFields;

    StyleProfile() = default;
    explicit StyleProfile(Init init);

    static const std::vector<StoryTextField<StyleProfileFields>>& fields();

    ordered_json to_dict() const;
    // Never fails, as StoryBlueprint::from_dict.
    static StyleProfile from_dict(const ordered_json& data);
    static StyleProfile from_stored(Init stored);
    QString to_context() const;
};

// The stored values of a plot beat in file order. As the values a beat is made from: an empty
// beat_id, created_at or updated_at is filled in. (Every member has an initialiser so that a
// designated initialiser may name only some of them.)
struct PlotBeatFields {
    QString title{};
    QString act{};
    QString chapter_ref{};
    QString purpose{};
    QString conflict{};
    QString turning_point{};
    QString outcome{};
    QString related_entities{};
    QString notes{};
    int order = 1;
    QString beat_id{};
    QString created_at{};
    QString updated_at{};

    bool operator==(const PlotBeatFields& other) const = default;
};

// One outline node. `order` (1 to 9999) only sorts the editor's list and the context text; the
// design keeps its beats in stored order.
class PlotBeat : public PlotBeatFields {
public:
    static constexpr int MIN_ORDER = 1;
    static constexpr int MAX_ORDER = 9999;

    using Init = PlotBeatFields;

    // Cleans the values: texts trimmed and cut (title 200, id 100, others 20,000), order 0 read as
    // 1 and held to 1..9999, an empty id replaced by a new one. Raises ValueError
    // "大綱節點名稱不可空白。" for a blank title.
    explicit PlotBeat(Init init);

    // The text fields after the title that the context text lists, in its order, with their labels.
    static const std::vector<StoryTextField<PlotBeatFields>>& detail_fields();

    void touch();
    ordered_json to_dict() const;
    // Raises ValueError "大綱節點格式不正確。" for a value that is not an object, "大綱節點順序必須是整數。"
    // for an order that is not a whole number, and the errors of construction.
    static PlotBeat from_dict(const ordered_json& data);
    // The beat of values as a file holds them: the text form of each value (before cleaning; the
    // times taken over as they are) and the order already read as a whole number. Cleans them as
    // from_dict does and raises the errors of construction; every reader of the file ends here.
    static PlotBeat from_stored(Init stored);
    // "order. title", then one "label：value" line per non-empty detail field.
    QString to_context() const;
};

struct ForeshadowItemFields {
    QString title{};
    QString setup{};
    QString planted_chapter{};
    QString clues{};
    QString payoff_plan{};
    QString payoff_chapter{};
    QString related_entities{};
    QString notes{};
    QString status = QStringLiteral("planned");
    int importance = 3;
    QString item_id{};
    QString created_at{};
    QString updated_at{};

    bool operator==(const ForeshadowItemFields& other) const = default;
};

// One foreshadow.
class ForeshadowItem : public ForeshadowItemFields {
public:
    static constexpr int MIN_IMPORTANCE = 1;
    static constexpr int MAX_IMPORTANCE = 5;
    static constexpr int DEFAULT_IMPORTANCE = 3;
    static inline const QString PLANNED = QStringLiteral("planned");
    static inline const QString PLANTED = QStringLiteral("planted");

    using Init = ForeshadowItemFields;

    // Cleans the values: texts trimmed and cut (title 200, id 100, others 20,000), a status that is
    // not exactly one of the states becomes "planned", importance 0 reads as 3 and is held to 1..5,
    // an empty id replaced by a new one. Raises ValueError "伏筆名稱不可空白。" for a blank title.
    explicit ForeshadowItem(Init init);

    // The text fields that the context text lists after its three fixed lines, in its order.
    static const std::vector<StoryTextField<ForeshadowItemFields>>& detail_fields();

    void touch();
    ordered_json to_dict() const;
    // Raises ValueError "伏筆資料格式不正確。" for a value that is not an object, "伏筆重要度必須是整數。"
    // for an importance that is not a whole number, and the errors of construction.
    static ForeshadowItem from_dict(const ordered_json& data);
    // As PlotBeat::from_stored; the status as stored ("planned" for a missing or false value).
    static ForeshadowItem from_stored(Init stored);
    // "伏筆：title", "狀態：label", "重要度：n/5", then one "label：value" line per non-empty detail field.
    QString to_context() const;
};

// The whole design. Construction tests nothing; the store tests counts and ids.
struct StoryDesignDocument {
    static constexpr int FORMAT_VERSION = 1;

    StoryBlueprint blueprint;
    StyleProfile style;
    QList<PlotBeat> beats;              // stored order (writers append)
    QList<ForeshadowItem> foreshadows;  // stored order

    bool operator==(const StoryDesignDocument& other) const = default;

    // The file object: format_version, blueprint, style, beats, foreshadows.
    ordered_json to_dict() const;
    // Raises ValueError "故事設計資料格式不正確。" for a value that is not an object and
    // "大綱與伏筆資料必須是清單。" when beats or foreshadows is present and not an array (null
    // included). A missing or malformed blueprint or style reads as empty; one bad beat or
    // foreshadow fails the whole call with its own error.
    static StoryDesignDocument from_dict(const ordered_json& data);
    // Up to four sections ("全書藍圖：", "文筆風格規則：", "大綱節點：" with the beats sorted by order,
    // stable, "伏筆追蹤：" in stored order) joined by a blank line; empty for an empty design.
    QString to_context() const;
};
