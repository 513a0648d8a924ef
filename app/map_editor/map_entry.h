#pragma once
// One shape of the book's map: a region, a faction's territory or a city, placed by its centre on
// a canvas of MAP_WIDTH × MAP_HEIGHT units. Values are normalised when a record is made (in code or
// from the file); what is assigned to the fields afterwards is kept as assigned.
#include "app/common/json_text.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The map canvas in scene units.
inline constexpr int MAP_WIDTH = 1600;
inline constexpr int MAP_HEIGHT = 1000;

// The size and colour of a new entry of one kind.
struct MapKindDefaults {
    double width;
    double height;
    QString color;
};

// The stored values of an entry in field order. As the values an entry is made from, entry_id,
// created_at and updated_at left empty are filled in (a new id, the current time).
struct MapEntryFields {
    QString kind;
    QString name;
    double x = MAP_WIDTH / 2.0;
    double y = MAP_HEIGHT / 2.0;
    double width = 120;
    double height = 80;
    QString color = QStringLiteral("#4F81BD");
    QString affiliation;  // the faction the place belongs to or that controls it
    QString description;
    QString entry_id;
    QString created_at;
    QString updated_at;

    bool operator==(const MapEntryFields& other) const = default;
};

class MapEntry : public MapEntryFields {
public:
    static inline const QString CITY = QStringLiteral("city");
    static inline const QString REGION = QStringLiteral("region");
    static inline const QString FACTION = QStringLiteral("faction");
    static inline const QString DEFAULT_COLOR = QStringLiteral("#4F81BD");

    // The three kinds, compared exactly.
    static const QStringList MAP_KINDS;
    // The kinds with their labels, in the order the map lists them: regions, factions, cities.
    static const QList<QPair<QString, QString>> KIND_LABELS;
    // The size and colour of a new entry by kind.
    static const QHash<QString, MapKindDefaults> DEFAULTS;

    static constexpr qsizetype MAX_NAME_LENGTH = 200;
    static constexpr qsizetype MAX_AFFILIATION_LENGTH = 300;
    static constexpr qsizetype MAX_DESCRIPTION_LENGTH = 3000;
    static constexpr double MIN_SIZE = 12;
    static constexpr double MAX_SIZE = 800;

    using Init = MapEntryFields;

    // Trims the texts and upper-cases the colour, then checks in this order, each a ValueError:
    // "不支援的地圖項目類型。", "地圖名稱必須為 1 至 200 個字。", "地圖顏色格式不正確。",
    // "地圖說明超過安全長度限制。". The numbers are then clamped without an error (x to 0..1600,
    // y to 0..1000, width and height to 12..800); a NaN raises "地圖位置與大小必須是數字。".
    explicit MapEntry(Init init);

    // updated_at becomes the current UTC time.
    void touch();
    // The keys entry_id, kind, name, x, y, width, height, color, affiliation, description,
    // created_at, updated_at; the four numbers rounded to two decimals and written as real numbers.
    ordered_json to_dict() const;
    // A value that is not an object raises ValueError "地圖資料格式不正確。". Texts missing or false
    // read as empty; a missing x, y, width or height reads as 800, 500, 120 or 80, while one that is
    // no number (null included) raises "地圖位置與大小必須是數字。"; a missing or empty colour is
    // "#4F81BD", missing times the current time. A missing or empty entry_id becomes
    // `id_when_missing`, or a new random id when that is empty. Then the constructor's rules apply.
    static MapEntry from_dict(const ordered_json& data, const QString& id_when_missing = QString());
    // Six lines: 類型, 名稱, 位置 (x, y), 分布大小 (width × height), 隸屬／控制, 說明; the numbers
    // rounded to whole ones (halves to even).
    QString to_context() const;

    // The label of a kind ("地區", "勢力", "城市"), or the kind itself when unknown.
    static QString kind_label(const QString& kind);
};
