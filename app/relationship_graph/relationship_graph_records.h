#pragma once
// The records of the relationship graph: one node per person, placed by the centre of its box on a
// canvas of GRAPH_WIDTH × GRAPH_HEIGHT units, and relation lines between two nodes. A node stands
// for a character record (it carries that character's id) or is free. Values are normalised when a
// record is made (in code or from the file); what is assigned to the fields afterwards is kept as
// assigned.
#include "app/common/json_text.h"

#include <QHash>
#include <QString>
#include <QStringList>

inline constexpr int GRAPH_WIDTH = 1600;
inline constexpr int GRAPH_HEIGHT = 1000;

// The stored values of a node in field order. As the values a node is made from, node_id,
// created_at and updated_at left empty are filled in (a new id, the current time).
struct CharacterNodeFields {
    QString name;
    double x = GRAPH_WIDTH / 2.0;
    double y = GRAPH_HEIGHT / 2.0;
    QString subtitle;      // the role line shown under the name
    QString color = QStringLiteral("#4F81BD");
    QString notes;
    QString character_id;  // the character the node stands for; empty for a free node
    QString node_id;
    QString created_at;
    QString updated_at;

    bool operator==(const CharacterNodeFields& other) const = default;
};

class CharacterNode : public CharacterNodeFields {
public:
    static inline const QString DEFAULT_COLOR = QStringLiteral("#4F81BD");
    static constexpr qsizetype MAX_NAME_LENGTH = 200;
    static constexpr qsizetype MAX_SUBTITLE_LENGTH = 300;
    static constexpr qsizetype MAX_NOTES_LENGTH = 3000;

    using Init = CharacterNodeFields;

    // Trims the texts and upper-cases the colour, then checks in this order, each a ValueError:
    // "人物節點名稱必須為 1 至 200 個字。", "人物節點說明超過安全長度限制。" (subtitle over 300 or notes
    // over 3000 characters), "人物節點顏色格式不正確。"; last the position: a NaN raises
    // "人物節點位置必須是數字。", other values are clamped to the canvas.
    explicit CharacterNode(Init init);

    void touch();
    // The keys node_id, character_id, name, subtitle, x, y, color, notes, created_at, updated_at;
    // x and y rounded to two decimals and written as real numbers.
    ordered_json to_dict() const;
    // A value that is not an object raises ValueError "人物節點資料格式不正確。". Texts missing or
    // false read as empty; a missing x or y reads as 800 or 500, one that is no number (null
    // included) fails as a NaN does; a missing or empty colour is "#4F81BD", missing times the
    // current time; a missing or empty node_id becomes `id_when_missing`, or a new random id when
    // that is empty. Other keys are ignored.
    static CharacterNode from_dict(const ordered_json& data, const QString& id_when_missing = QString());
    // Four lines: 人物節點, 定位 (or 未設定), 圖上位置 (x, y rounded to whole numbers, halves to
    // even), 備註 (or 無).
    QString to_context() const;
};

struct CharacterRelationFields {
    QString source_node_id;  // person A
    QString target_node_id;  // person B
    QString relation_type;   // the word shown on the line
    QString direction = QStringLiteral("both");
    QString color = QStringLiteral("#666666");
    QString description;
    QString relation_id;
    QString created_at;
    QString updated_at;

    bool operator==(const CharacterRelationFields& other) const = default;
};

class CharacterRelation : public CharacterRelationFields {
public:
    // forward points from A to B, reverse from B to A, both is mutual.
    static inline const QString BOTH = QStringLiteral("both");
    static inline const QString FORWARD = QStringLiteral("forward");
    static inline const QString REVERSE = QStringLiteral("reverse");
    static const QStringList DIRECTIONS;
    static inline const QString DEFAULT_COLOR = QStringLiteral("#666666");
    static constexpr qsizetype MAX_RELATION_TYPE_LENGTH = 100;
    static constexpr qsizetype MAX_DESCRIPTION_LENGTH = 3000;
    // The name of an end that the name mapping lacks.
    static inline const QString UNKNOWN_PERSON = QStringLiteral("未知人物");

    using Init = CharacterRelationFields;

    // Trims the texts (an empty direction becomes both) and upper-cases the colour, then checks in
    // this order, each a ValueError: "人物關係必須選擇兩個人物。", "人物不能與自己建立關係線。",
    // "關係名稱必須為 1 至 100 個字。", "人物關係方向不正確。" (compared exactly),
    // "人物關係顏色格式不正確。", "人物關係說明超過安全長度限制。".
    explicit CharacterRelation(Init init);

    void touch();
    // The keys relation_id, source_node_id, target_node_id, relation_type, direction, color,
    // description, created_at, updated_at.
    ordered_json to_dict() const;
    // A value that is not an object raises ValueError "人物關係資料格式不正確。". Texts missing or
    // false read as empty; a missing or empty relation_id is new, the direction both, the colour
    // "#666666", the times the current time. Other keys are ignored.
    static CharacterRelation from_dict(const ordered_json& data);
    // Three lines: "關係：" A's name, the direction's arrow ("↔", "→", "←") between blanks, B's
    // name; "類型：" the relation type; "說明：" the description or "無". `node_names` maps node ids
    // to names; an id it lacks is named "未知人物".
    QString to_context(const QHash<QString, QString>& node_names) const;

    // The arrow of a direction, always written between A and B.
    static QString arrow(const QString& direction);
};
