#pragma once
// The result of writing one scene of a confirmed plan: its prose, the chapter as it would stand
// with it, the consistency issues it adds, its length verdict and the sub-engines it used. A
// preview only; immutable.
#include "app/novel_ai/workflow/length_control_engine.h"
#include "app/novel_debug/novel_issue.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class SceneDraft {
public:
    struct Fields {
        int scene_number = 0;
        QString scene_title{};
        QString text{};
        QString accumulated_content{};
        QList<NovelIssue> new_issues{};
        QStringList checks{};
        QString compute_label{};
        QStringList warnings{};
        std::optional<LengthCheck> length_check{};
        int supplement_count = 0;
        QStringList active_engines{};
        QString engine_summary{};

        bool operator==(const Fields& other) const = default;
    };

    SceneDraft() = default;
    explicit SceneDraft(Fields fields) : f_(std::move(fields)) {}

    int scene_number() const { return f_.scene_number; }
    const QString& scene_title() const { return f_.scene_title; }
    const QString& text() const { return f_.text; }
    const QString& accumulated_content() const { return f_.accumulated_content; }
    const QList<NovelIssue>& new_issues() const { return f_.new_issues; }
    const QStringList& checks() const { return f_.checks; }
    const QString& compute_label() const { return f_.compute_label; }
    const QStringList& warnings() const { return f_.warnings; }
    const std::optional<LengthCheck>& length_check() const { return f_.length_check; }
    int supplement_count() const { return f_.supplement_count; }
    const QStringList& active_engines() const { return f_.active_engines; }
    const QString& engine_summary() const { return f_.engine_summary; }
    const Fields& fields() const { return f_; }

    // The scene's report for the author (at most the first 20 new issues).
    QString report() const;

    bool operator==(const SceneDraft& other) const = default;

private:
    Fields f_;
};
