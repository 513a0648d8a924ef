#pragma once
// The in-memory plan of one chapter for the staged workflow: the chapter's goal and hook and its
// scenes. Shown to the author, who confirms it before any scene is written; never stored, never
// changes the novel. Immutable records.
#include <QList>
#include <QString>
#include <QStringList>

class ScenePlan {
public:
    struct Fields {
        int number = 1;  // 1-based position in the plan
        QString title{};
        QString goal{};
        QString story_function{};
        QStringList characters{};
        QString location{};
        QString conflict{};
        QString emotion{};
        QStringList constraints{};
        QStringList foreshadows{};
        QString transition{};  // how the scene hands over to the next
        int target_length = 500;  // counted characters

        bool operator==(const Fields& other) const = default;
    };

    ScenePlan() = default;
    explicit ScenePlan(Fields fields) : f_(std::move(fields)) {}

    int number() const { return f_.number; }
    const QString& title() const { return f_.title; }
    const QString& goal() const { return f_.goal; }
    const QString& story_function() const { return f_.story_function; }
    const QStringList& characters() const { return f_.characters; }
    const QString& location() const { return f_.location; }
    const QString& conflict() const { return f_.conflict; }
    const QString& emotion() const { return f_.emotion; }
    const QStringList& constraints() const { return f_.constraints; }
    const QStringList& foreshadows() const { return f_.foreshadows; }
    const QString& transition() const { return f_.transition; }
    int target_length() const { return f_.target_length; }
    const Fields& fields() const { return f_; }

    // "Scene n｜title", "目的：goal", each non-empty field as "label：value", "目標篇幅：約 n 字".
    QString to_text() const;

    bool operator==(const ScenePlan& other) const = default;

private:
    Fields f_;
};

class ChapterPlan {
public:
    struct Fields {
        QString chapter_id{};
        QString chapter_title{};
        QString action{};  // "continue" or "rewrite"
        QString requirement{};
        int target_length = 0;
        QString objective{};
        QString emotion_curve{};
        QString chapter_hook{};
        QList<ScenePlan> scenes{};
        QString document_hash{};
        QString compute_label{};
        QString raw_answer{};
        QStringList warnings{};
        QStringList structure_goals{};
        QStringList active_engines{};
        QString plan_id{};

        bool operator==(const Fields& other) const = default;
    };

    ChapterPlan() = default;
    explicit ChapterPlan(Fields fields) : f_(std::move(fields)) {}

    const QString& chapter_id() const { return f_.chapter_id; }
    const QString& chapter_title() const { return f_.chapter_title; }
    const QString& action() const { return f_.action; }
    const QString& requirement() const { return f_.requirement; }
    int target_length() const { return f_.target_length; }
    const QString& objective() const { return f_.objective; }
    const QString& emotion_curve() const { return f_.emotion_curve; }
    const QString& chapter_hook() const { return f_.chapter_hook; }
    const QList<ScenePlan>& scenes() const { return f_.scenes; }
    const QString& document_hash() const { return f_.document_hash; }
    const QString& compute_label() const { return f_.compute_label; }
    const QString& raw_answer() const { return f_.raw_answer; }
    const QStringList& warnings() const { return f_.warnings; }
    const QStringList& structure_goals() const { return f_.structure_goals; }
    const QStringList& active_engines() const { return f_.active_engines; }
    const QString& plan_id() const { return f_.plan_id; }
    const Fields& fields() const { return f_; }

    // The plan as the author reads it; the heading says "尚未確認" also when later stages quote a
    // confirmed plan.
    QString to_text() const;

    bool operator==(const ChapterPlan& other) const = default;

private:
    Fields f_;
};
