#pragma once
// What the entity recogniser finds in one text: the named entities with their evidence and score,
// the relations the text states between them, and how many sentences it read. Plain immutable
// values: they carry no reference to the recogniser or the book.
#include <QList>
#include <QString>
#include <QStringList>

struct EntityMention {
    QString category;            // character, item, equipment, pet, monster, location, or a catalog category
    QString name;                // as recognised; the canonical name for a known token of the category
    QString confidence;          // "高", "中" or "低": the label of confidence_score
    QString evidence;            // the sentence that gave the best score
    QString reason;              // why that sentence names it
    bool known = false;          // a known name of the category
    int occurrences = 1;         // findings of the name in the text
    QString entity_id;           // canon id; empty outside the canon
    int confidence_score = 0;    // 0 to 100
    QStringList score_breakdown;

    bool operator==(const EntityMention& other) const = default;
};

struct EntityRelation {
    QString source_category;     // always character
    QString source_name;
    QString relation_type;       // 持有／裝備, 飼養, 契約戰寵, 目前位置, or a relation verb group's type
    QString target_category;
    QString target_name;
    QString confidence;          // the label the rule gave (not derived again from the score)
    QString evidence;            // the sentence
    QString reason;
    QString source_id;           // canon ids, empty when none
    QString target_id;
    int confidence_score = 0;    // 0 to 100, computed apart from the rule's label
    QStringList score_breakdown;

    bool operator==(const EntityRelation& other) const = default;
};

struct EntityRecognitionResult {
    QList<EntityMention> mentions;     // ordered by category, then name (code point order)
    QList<EntityRelation> relations;   // in order of discovery, without repeats
    int sentence_count = 0;

    bool operator==(const EntityRecognitionResult& other) const = default;
};
