#pragma once
// Who acts in a sentence of prose when the sentence does not say it plainly. The resolver knows the
// book's characters by name and alias (and their gender when a custom field gives it), keeps the
// actors of the last sentences, and answers two questions: whom a reference word such as 他 or
// 那名少年 stands for, and which named character a state or action word belongs to. An answer with
// several possible characters never names one: it has no actor and the label "低".
//
// A resolver belongs to one user and one thread at a time: its history changes with every call of
// remember(). The token map and the genders are fixed when it is made.
#include "app/characters/character.h"
#include "app/common/token_scanner.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class ActorResolution {
public:
    // (Every member has an initialiser so that a designated initialiser may name only some of them.)
    struct Fields {
        QString actor_name{};   // empty when no actor is settled
        QString confidence{};   // "高", "中" or "低"
        QString reason{};
        QStringList candidates{};

        bool operator==(const Fields& other) const = default;
    };

    explicit ActorResolution(Fields fields) : f_(std::move(fields)) {}

    const QString& actor_name() const { return f_.actor_name; }
    const QString& confidence() const { return f_.confidence; }
    const QString& reason() const { return f_.reason; }
    const QStringList& candidates() const { return f_.candidates; }
    const Fields& fields() const { return f_; }

    bool operator==(const ActorResolution& other) const = default;

private:
    Fields f_;
};

class NarrativeContextResolver {
public:
    static constexpr int HISTORY_LIMIT = 12;
    static constexpr int RECENT_DISTANCE = 5;
    static constexpr int MARKER_WINDOW = 24;
    // How far before a state word a reference word is looked for, in characters.
    static constexpr int REFERENCE_LOOKBACK = 12;

    // The reasons of the answers; the event recogniser gives the same reasons for its own answers.
    static const QString REASON_EXPLICIT_ACTOR;      // "句中明確指出動作人物"
    static const QString REASON_REFERENCE_RESOLVED;  // "依前五句場景主詞與人物特徵解析代稱"
    static const QString REASON_REFERENCE_AMBIGUOUS; // "代稱存在多個可能人物，需作者確認"
    static const QString REASON_SINGLE_EXPLICIT;     // "句中只有一位明確人物"
    static const QString REASON_UNCLEAR;             // "人物主詞不明確"
    static const QString REASON_NEAREST_NAME;        // "依狀態／動作詞附近最近的人物判定"

    // Characters with a blank name are left out; a later character takes over a token (name or
    // alias piece) that an earlier one set, which keeps the token's first place in the order.
    explicit NarrativeContextResolver(const QList<Character>& characters = {});

    // The pieces of an alias text, split at every run of 、 , ， ; / ； and white space.
    static QStringList alias_tokens(const QString& alias);
    // Whether the trimmed word is one of the reference words (他, 其, 她, 對方, 那位女人, ...).
    static bool is_reference(const QString& word);

    // Tokens in the order they were first mapped, and the character each stands for.
    const QStringList& tokens() const { return tokens_; }
    // The character a token stands for; empty for a text that is no token.
    QString name_of_token(const QString& token) const;
    // "male" or "female" for a character whose gender field says so; empty otherwise.
    QString gender_of(const QString& name) const;
    // (sentence number, actor) pairs, oldest first.
    const std::vector<std::pair<int, QString>>& history() const { return history_; }

    void reset();
    // Notes that the trimmed actor (ignored when empty) acted in sentence `sequence`; keeps the
    // last HISTORY_LIMIT actors, each once.
    void remember(int sequence, const QString& actor);
    // The actors remembered at most `max_distance` sentences before `sequence`, newest first; an
    // actor remembered at a higher number than `sequence` is always within reach.
    QStringList recent_actors(int sequence, int max_distance = RECENT_DISTANCE) const;
    // The characters named in the text without overlapping tokens: longer tokens first, each at its
    // first occurrence clear of the spans already taken; names in the order their tokens were taken.
    QStringList characters_in_text(const QString& text) const;
    // The candidates a reference word can stand for: for a male (female) reference those of that
    // gender, when there is one; otherwise all of them. Repeats dropped.
    QStringList compatible_candidates(const QString& reference, const QStringList& candidates) const;

    // The actor of a raw actor word (a name, a reference word or empty) in a sentence that states
    // `explicit_characters`.
    ActorResolution resolve(const QString& raw_actor, const QStringList& explicit_characters,
                            int sequence) const;
    // The owner of the state or action word that starts at `marker_position` (code points into
    // the sentence): the only name nearest to it within `window`, else a reference word in the
    // REFERENCE_LOOKBACK characters before it (the longest, then the nearest) resolved as above.
    ActorResolution resolve_near_marker(const QString& sentence, qsizetype marker_position,
                                        const QStringList& explicit_characters, int sequence,
                                        int window = MARKER_WINDOW) const;

private:
    void map_token(const QString& token, const QString& name);

    QStringList tokens_;               // first-insertion order
    QHash<QString, QString> token_to_name_;
    QHash<QString, QString> genders_;
    // Each token's place when tokens are taken longest first (equal lengths in token order).
    std::vector<int> rank_;
    TokenScanner scanner_;
    std::vector<std::pair<int, QString>> history_;
};
