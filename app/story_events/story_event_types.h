#pragma once
// The eleven kinds of story event that the author can enter, in menu order, with the label under
// which every page shows them. Recognisers may store other keys; those show as stored.
#include <QList>
#include <QString>

struct StoryEventType {
    QString key;
    QString label;
};

inline const QList<StoryEventType> STORY_EVENT_TYPES = {
    {QStringLiteral("dialogue"), QStringLiteral("人物發言")},
    {QStringLiteral("location"), QStringLiteral("人物位置")},
    {QStringLiteral("item_gain"), QStringLiteral("取得物品")},
    {QStringLiteral("item_loss"), QStringLiteral("失去物品")},
    {QStringLiteral("item_transfer"), QStringLiteral("轉交物品")},
    {QStringLiteral("information"), QStringLiteral("獲得情報")},
    {QStringLiteral("relationship"), QStringLiteral("人物關係")},
    {QStringLiteral("skill_use"), QStringLiteral("使用技能")},
    {QStringLiteral("health"), QStringLiteral("傷勢狀態")},
    {QStringLiteral("life"), QStringLiteral("生命狀態")},
    {QStringLiteral("age"), QStringLiteral("年齡變化")},
};

// The label of a type key; a key outside the table is its own label.
inline QString story_event_type_label(const QString& key) {
    for (const StoryEventType& type : STORY_EVENT_TYPES)
        if (type.key == key) return type.label;
    return key;
}
