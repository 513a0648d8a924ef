#pragma once
// What the rule-only dispatcher decided for one AI request: the compute profile, the sections of
// book data the request needs, why, and how many characters of evidence the profile allows.
// Immutable.
#include <QString>
#include <QStringList>

class AITaskDispatch {
public:
    // (Every member has an initialiser so that a designated initialiser may name only some of them.)
    struct Fields {
        QString profile_key{};         // "low", "medium" or "high"
        QStringList section_keys{};    // in the order of the section headings
        QStringList section_labels{};  // their Chinese labels, same order
        QStringList reasons{};
        int context_limit = 0;         // characters of evidence the profile allows

        bool operator==(const Fields& other) const = default;
    };

    AITaskDispatch() = default;
    explicit AITaskDispatch(Fields fields) : f_(std::move(fields)) {}

    const QString& profile_key() const { return f_.profile_key; }
    const QStringList& section_keys() const { return f_.section_keys; }
    const QStringList& section_labels() const { return f_.section_labels; }
    const QStringList& reasons() const { return f_.reasons; }
    int context_limit() const { return f_.context_limit; }
    const Fields& fields() const { return f_; }

    // The labels joined by "、"; pages show it after "調閱：" or "已調閱：".
    QString route_label() const;
    // "算力配置：" + the profile key, "本次調閱：" + route_label, "調度依據：" + the reasons joined by
    // "；", on three lines. The call log reads the profile key back from the first line.
    QString prompt_summary() const;

    bool operator==(const AITaskDispatch& other) const = default;

private:
    Fields f_;
};
