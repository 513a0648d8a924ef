#pragma once
// One finding of a rule check of the book: how serious it is, what kind it is, where it was found,
// what is wrong and what the author can do, and optionally the chapter and the story record that
// it concerns. Every diagnostic of the book reports in this shape. Immutable; the values are kept
// as given (the producers use only the three severities and the target types named below).
#include <QString>

class NovelIssue {
public:
    static inline const QString ERROR = QStringLiteral("error");
    static inline const QString WARNING = QStringLiteral("warning");
    static inline const QString INFO = QStringLiteral("info");

    static inline const QString TARGET_CHARACTER = QStringLiteral("character");
    static inline const QString TARGET_WORLD = QStringLiteral("world");
    static inline const QString TARGET_MAP = QStringLiteral("map");
    static inline const QString TARGET_FORESHADOW = QStringLiteral("foreshadow");
    static inline const QString TARGET_PLOT_BEAT = QStringLiteral("plot_beat");

    // The eight values in field order; the last three may stay empty.
    struct Fields {
        QString severity{};
        QString category{};
        QString location{};
        QString message{};
        QString suggestion{};
        QString chapter_id{};
        QString target_type{};
        QString target_id{};

        bool operator==(const Fields& other) const = default;
    };

    explicit NovelIssue(Fields fields) : f_(std::move(fields)) {}

    const QString& severity() const { return f_.severity; }
    const QString& category() const { return f_.category; }
    const QString& location() const { return f_.location; }
    const QString& message() const { return f_.message; }
    const QString& suggestion() const { return f_.suggestion; }
    const QString& chapter_id() const { return f_.chapter_id; }
    const QString& target_type() const { return f_.target_type; }
    const QString& target_id() const { return f_.target_id; }
    const Fields& fields() const { return f_; }

    // Equal when all eight values are equal, the suggestion included.
    bool operator==(const NovelIssue& other) const = default;

private:
    Fields f_;
};
