#pragma once
// The rules that measure prose length for the staged chapter workflow, judge a scene or a chapter
// long enough, and join pieces of prose without repeating paragraphs or sentences. No model is
// called: the same text always gives the same verdict. Every operation is class-level and pure.
//
// A counted character is one code point of the text once every Unicode white space character is
// removed; punctuation counts.
#include <QList>
#include <QString>
#include <QStringList>

// One length rule: bounds as fractions of the target. Immutable.
struct LengthPolicy {
    QString key;
    QString label;  // shown in messages
    double scene_min_ratio = 0;
    double chapter_min_ratio = 0;
    double max_ratio = 0;

    bool operator==(const LengthPolicy& other) const = default;
};

// The verdict on one text. Immutable.
class LengthCheck {
public:
    struct Fields {
        QString scope{};  // "場景" or "整章新增正文"
        LengthPolicy policy{};
        int target = 1;
        int actual = 0;
        int minimum = 1;
        int maximum = 1;

        bool operator==(const Fields& other) const = default;
    };

    LengthCheck() = default;
    explicit LengthCheck(Fields fields) : f_(std::move(fields)) {}

    const QString& scope() const { return f_.scope; }
    const LengthPolicy& policy() const { return f_.policy; }
    int target() const { return f_.target; }
    int actual() const { return f_.actual; }
    int minimum() const { return f_.minimum; }
    int maximum() const { return f_.maximum; }
    // Long enough; exceeding the maximum never fails a check.
    bool passed() const { return f_.actual >= f_.minimum; }
    int shortfall() const { return f_.actual >= f_.minimum ? 0 : f_.minimum - f_.actual; }
    bool over_limit() const { return f_.actual > f_.maximum; }
    // One line: "場景篇幅：700／目標 1000 字｜允許範圍 850～1150｜不足 150 字" and the like.
    QString summary() const;

    bool operator==(const LengthCheck& other) const = default;

private:
    Fields f_;
};

class LengthControlEngine {
public:
    static inline const QString STANDARD = QStringLiteral("standard");
    static inline const QString SCENE_SCOPE = QStringLiteral("場景");
    static inline const QString CHAPTER_SCOPE = QStringLiteral("整章新增正文");
    // approximate, standard and strict, in that order.
    static const QList<LengthPolicy> POLICIES;

    // The policy of a key; an empty key and any key not in the table give standard.
    static const LengthPolicy& policy(const QString& key);
    // Counted characters of a text.
    static int count(QStringView text);
    // A target below 1 counts as 1; bounds are rounded half to even and raised to at least 1.
    static LengthCheck check_scene(const QString& text, int target, const QString& policy_key = STANDARD);
    // Callers pass only the newly written part of a chapter.
    static LengthCheck check_chapter(const QString& text, int target, const QString& policy_key = STANDARD);

    // The texts joined into paragraphs separated by one blank line, dropping a paragraph that equals
    // one of the last 8 accepted (after normalisation) or nearly repeats the last accepted one.
    static QString merge_segments(const QStringList& segments);
    // `current` with those sentences of `supplement` that do not repeat its last 12 sentences, then
    // merged; an empty `current` gives the trimmed supplement as it is.
    static QString append_supplement(const QString& current, const QString& supplement);

    // The form in which prose is compared: white space and common punctuation removed, fully case
    // folded.
    static QString normalize(QStringView text);
    // Both non-empty once normalised, and the shorter (the first at equal length) has at least 20
    // code points and lies inside the longer.
    static bool near_duplicate(const QString& a, const QString& b);
    // Pieces each ending at the first of 。！？!? (the last one at the end of the text), trimmed,
    // empty ones dropped; line breaks do not end a piece.
    static QStringList split_sentences(const QString& text);
    // Paragraphs of a text split at every blank line (runs of blank lines are one split), untrimmed.
    static QStringList split_paragraphs(const QString& text);
};
