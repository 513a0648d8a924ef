#pragma once
// The layered recognition vocabulary of one book, shared by the rule recognisers and the AI: the
// built-in templates, those of the book's genre, the custom templates of recognition_templates.json
// and one named template for every record of the book's canon. `resolve` types a name found in a
// sentence; `ai_context` writes the block that tells the AI the same vocabulary.
//
// Everything is read once, when the library is made, and never changed afterwards: the library may
// be used from any thread. A store that cannot be read leaves its part out and never stops the
// build; its message is kept in read_errors().
#include "app/recognition_templates/recognition_template.h"
#include "app/recognition_templates/recognition_template_repository.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct TemplateMatch {
    // (Every member has an initialiser so that a designated initialiser may name only some of them.)
    QString category{};                // of the winning template
    QString subtype{};
    int score = 0;                     // 0 to 100
    QString label{};                   // "高", "中" or "低"
    QStringList reasons{};             // why the winner scored
    RecognitionTemplate recognition_template;  // the winner
    bool ambiguous = false;            // another category reached the same score
};

struct TemplateLibrarySummary {
    QString genre{};
    int active = 0;                      // templates with status approved
    int pending = 0;                     // templates with status pending
    QList<QPair<QString, int>> layers{}; // active templates per layer, layers in the order first met
};

class SharedRecognitionTemplateLibrary {
public:
    static constexpr int MIN_SCORE = 45;             // below it a template is not kept
    static constexpr int AMBIGUOUS_SCORE_CAP = 54;
    static constexpr int DEFAULT_CONTEXT_LIMIT = 2400;
    static constexpr int MAX_ENTITY_ROWS = 40;
    static constexpr int MAX_HINT_ROWS = 24;
    static constexpr int HINT_SUFFIXES = 8;
    static constexpr int BOOK_PRIORITY = 100;

    // Reads the genre of the story design, then builds the templates: the built-in rows, the
    // genre rows, the custom rows, then one book row per canon record; a later row with the same
    // layer and id replaces an earlier one in that one's place.
    explicit SharedRecognitionTemplateLibrary(const QString& project_root);

    const QString& project_root() const { return project_root_; }
    const QString& data_root() const { return data_root_; }
    const RecognitionTemplateRepository& repository() const { return repository_; }
    const QString& genre() const { return genre_; }
    const QList<RecognitionTemplate>& templates() const { return templates_; }
    // The message of each store that could not be read (the story design, the custom templates,
    // the map, the canon's stores), each once, in reading order.
    const QStringList& read_errors() const { return read_errors_; }

    // The approved templates in library order, and those of them that have a name.
    QList<RecognitionTemplate> active_templates() const;
    QList<RecognitionTemplate> named_templates() const;

    // The best template for the trimmed token in the sentence, among the allowed categories (none
    // given: all), or nothing when no template reaches 45. An empty token matches nothing. Only
    // the templates that can reach 45 are scored: those whose name or an alias is the token, those
    // with an ending of the token, those with an action word in the sentence; the others cannot
    // pass, so the result is the one of scoring every template.
    std::optional<TemplateMatch> resolve(const QString& token, const QString& sentence = {},
                                         const QStringList& allowed_categories = {}) const;
    // The block "【系統與 AI 共用識別範本】", cut to `limit` characters (none for limit <= 0).
    QString ai_context(const QString& request = {}, int limit = DEFAULT_CONTEXT_LIMIT) const;
    TemplateLibrarySummary summary() const;

    // resolve by scoring every template of `templates` in order: the reference that the indexed
    // lookup of resolve must agree with.
    static std::optional<TemplateMatch> resolve_by_scan(const QList<RecognitionTemplate>& templates,
                                                        const QString& token, const QString& sentence = {},
                                                        const QStringList& allowed_categories = {});

private:
    void build_index();

    QString project_root_;
    QString data_root_;
    RecognitionTemplateRepository repository_;
    QString genre_;
    QList<RecognitionTemplate> templates_;
    QStringList read_errors_;

    // The lookup of resolve over the approved templates (places in templates_).
    QHash<QString, QList<int>> by_name_;         // folded name or alias -> templates
    QHash<char16_t, QList<int>> by_suffix_end_;  // last unit of a suffix -> templates
    QStringList terms_;                          // every distinct action and context word
    std::vector<std::vector<int>> action_owners_;  // per word: the templates that have it as an action word
    std::vector<std::vector<int>> action_ids_;     // per template: its action words, in its order
    std::vector<std::vector<int>> context_ids_;    // per template: its context words
    std::vector<int> term_starts_;               // per first unit: where its words begin in terms_by_start_
    std::vector<int> terms_by_start_;            // word ids grouped by their first unit
};

// The genre rows that apply to a genre text: those of its genre key (the whole trimmed text, or the
// key it is an alias of), then, in key order, those of every key the text contains; repeats dropped.
QList<RecognitionTemplate> genre_templates(const QString& genre);
// The eleven built-in rows.
const QList<RecognitionTemplate>& builtin_templates();
