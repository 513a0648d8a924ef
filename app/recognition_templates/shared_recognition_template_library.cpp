/*
 * Builds one ordered list of recognition templates from four layers and answers which template
 * best fits a name token in a sentence. The constructor adds the built-in rows, the genre rows
 * chosen by the book's genre, the stored custom rows and one book-layer row per canonical entity.
 * Each read failure is recorded as a message and that source is skipped, and build_index then
 * indexes the approved rows by position. resolve uses those indexes to pick candidates, while
 * resolve_by_scan scores any given list directly; both score through score_of and rank through
 * best_of. ai_context and summary read the same list to produce prompt text and counts.
 */
#include "app/recognition_templates/shared_recognition_template_library.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/text.h"
#include "app/map_editor/map_repository.h"
#include "app/recognition_templates/canonical_entity_registry.h"
#include "app/recognition_templates/explainable_confidence.h"
#include "app/recognition_templates/recognition_template_tables.h"
#include "app/story_design/story_design_repository.h"

#include <QSet>

#include <algorithm>

namespace {

// QString::split on an empty text would give one empty entry, so an empty table field becomes an
// empty list instead.
QStringList listed(const char* words) {
    const QString text = QString::fromUtf8(words);
    return text.isEmpty() ? QStringList() : text.split(u'、');
}

// A row with a non-empty genre key becomes a genre-layer template and any other row a built-in
// one; every fixed row is approved and carries the shared source text.
RecognitionTemplate fixed_row(const TemplateRowText& row) {
    return RecognitionTemplate({
        .category = QString::fromUtf8(row.category),
        .subtype = QString::fromUtf8(row.subtype),
        .suffixes = listed(row.suffixes),
        .action_terms = listed(row.action_terms),
        .context_terms = listed(row.context_terms),
        .blocked_terms = listed(row.blocked_terms),
        .layer = *row.genre ? RecognitionTemplate::LAYER_GENRE : RecognitionTemplate::LAYER_BUILTIN,
        .genre = QString::fromUtf8(row.genre),
        .status = RecognitionTemplate::STATUS_APPROVED,
        .source = QString::fromUtf8(TEMPLATE_SOURCE),
        .priority = row.priority,
        .template_id = QString::fromUtf8(row.template_id),
    });
}

// The genre rows by key, the keys in table order.
const QList<QPair<QString, QList<RecognitionTemplate>>>& genre_rows() {
    // Built once, on first use. A new group starts whenever the key changes from the previous row,
    // so the table's grouping by key is what keeps each genre in one group: 修仙, 玄幻, 靈異, 恐怖 and 遊戲
    // give five groups.
    static const QList<QPair<QString, QList<RecognitionTemplate>>> rows = [] {
        QList<QPair<QString, QList<RecognitionTemplate>>> result;
        for (const TemplateRowText& row : GENRE_TEMPLATES) {
            const QString key = QString::fromUtf8(row.genre);
            if (result.isEmpty() || result.last().first != key) result.append({key, {}});
            result.last().second.append(fixed_row(row));
        }
        return result;
    }();
    return rows;
}

// Only an exact whole-text alias maps to a key, so 仙俠 becomes 修仙; any other text, including a
// longer one containing an alias, is returned unchanged.
QString normalised_genre(const QString& genre) {
    for (const auto& [alias, key] : GENRE_ALIASES)
        if (genre == QString::fromUtf8(alias.data(), static_cast<qsizetype>(alias.size())))
            return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    return genre;
}

const QString LABEL_SEPARATOR = QStringLiteral("/");
const QString LIST_SEPARATOR = QStringLiteral("、");

// What the scoring needs of a query, worked out once per call.
struct Query {
    QString token{};     // trimmed
    QString folded{};    // case-folded
    QString sentence{};
    QStringList allowed{};
};

// A template is rejected when a category filter is given and leaves out its category, or when the
// token contains any of its blocked terms; for example, a token containing 自己 rules out
// builtin_character.
bool allowed(const RecognitionTemplate& row, const Query& query) {
    if (!query.allowed.isEmpty() && !query.allowed.contains(row.category())) return false;
    for (const QString& blocked : row.blocked_terms())
        if (query.token.contains(blocked)) return false;
    return true;
}

// The first of the words that the sentence contains, by its place in the list (-1: none).
int first_contained(const QStringList& words, const QString& sentence) {
    for (qsizetype i = 0; i < words.size(); ++i)
        if (sentence.contains(words[i])) return static_cast<int>(i);
    return -1;
}

// Which of a template's action and context words the sentence holds: the first of each list.
struct SentenceWords {
    int action = -1;
    int context = -1;
};

// The score of one template for the query, with the reasons when asked for.
int score_of(const RecognitionTemplate& row, const Query& query, SentenceWords words, QStringList* reasons) {
    // Book-layer rows score higher on a name or alias match, so the book's canon outranks an
    // equally named custom row.
    const bool book = row.layer() == RecognitionTemplate::LAYER_BOOK;
    int score = 0;
    if (!row.folded_name().isEmpty() && row.folded_name() == query.folded) {
        // The name branch and the alias loop exclude each other, and only the first matching alias
        // counts, so the base score is at most 96.
        score = book ? 96 : 92;
        if (reasons) reasons->append(book ? QStringLiteral("符合正典名稱") : QStringLiteral("符合已核准名稱"));
    } else {
        const QStringList& folded = row.folded_aliases();
        for (qsizetype i = 0; i < folded.size(); ++i) {
            if (folded[i] != query.folded) continue;
            score = book ? 90 : 86;
            if (reasons) reasons->append(QStringLiteral("符合別名「") + row.aliases()[i] + QStringLiteral("」"));
            break;
        }
    }
    for (const QString& suffix : row.suffixes()) {
        // Only the first suffix in list order that ends the token adds 32; for example, 藏書館 ends
        // with 館 for builtin_place.
        if (!query.token.endsWith(suffix)) continue;
        score += 32;
        if (reasons)
            reasons->append(QStringLiteral("名稱尾詞「") + suffix + QStringLiteral("」符合") +
                            template_category_label(row.category()) + QStringLiteral("範本"));
        break;
    }
    // Worked example: the token 黑風城 in a sentence containing 抵達 scores 32 for the suffix 城 plus 20
    // for the context word against builtin_city, giving 52, because that row has no action words.
    if (words.action >= 0) {
        score += 25;
        if (reasons) reasons->append(QStringLiteral("上下文動作「") + row.action_terms()[words.action] + QStringLiteral("」相符"));
    }
    if (words.context >= 0) {
        score += 20;
        if (reasons) reasons->append(QStringLiteral("上下文詞「") + row.context_terms()[words.context] + QStringLiteral("」相符"));
    }
    // The genre bonus only lifts a row that already scored. 幽暗副本 with 進入 in the sentence gives
    // genre_game_location 32 + 25 + 8 = 65.
    if (row.layer() == RecognitionTemplate::LAYER_GENRE && score > 0) {
        score += 8;
        if (reasons) reasons->append(QStringLiteral("符合「") + row.genre() + QStringLiteral("」類型範本"));
    }
    // A book name match of 96 plus a suffix of 32 would reach 128 and is capped at 100.
    return std::min(score, 100);
}

struct Kept {
    int place;  // in the list scored, which is in library order
    int score;
    SentenceWords words;
};

// Orders the kept templates (score, then priority, highest first; then id; then library order)
// and makes the match of the first.
std::optional<TemplateMatch> best_of(std::vector<Kept> kept, const QList<RecognitionTemplate>& rows,
                                     const Query& query) {
    if (kept.empty()) return std::nullopt;
    // Ties end on the list position, so the order is total and the winner never depends on how
    // std::sort treats equal elements.
    std::sort(kept.begin(), kept.end(), [&rows](const Kept& a, const Kept& b) {
        if (a.score != b.score) return a.score > b.score;
        const RecognitionTemplate& x = rows[a.place];
        const RecognitionTemplate& y = rows[b.place];
        if (x.priority() != y.priority()) return x.priority() > y.priority();
        const int order = text::compare_code_points(x.template_id(), y.template_id());
        if (order != 0) return order < 0;
        return a.place < b.place;
    });
    const RecognitionTemplate& winner = rows[kept.front().place];
    TemplateMatch match{.category = winner.category(), .subtype = winner.subtype(), .recognition_template = winner};
    match.score = kept.front().score;
    // Only a runner-up with the same score but a different category marks the match ambiguous;
    // equal scores within one category leave the winner at its full score.
    for (size_t i = 1; i < kept.size() && !match.ambiguous; ++i)
        match.ambiguous = kept[i].score == match.score && rows[kept[i].place].category() != winner.category();
    if (match.ambiguous) match.score = std::min(match.score, SharedRecognitionTemplateLibrary::AMBIGUOUS_SCORE_CAP);
    match.label = ExplainableConfidence::label_for(match.score);
    // Reasons are built only for the winner, by scoring it again with a reasons list; the kept
    // words are reused, so the texts name the same action and context words that gave the score.
    score_of(winner, query, kept.front().words, &match.reasons);
    return match;
}

std::optional<Query> query_of(const QString& token, const QString& sentence, const QStringList& allowed_categories) {
    // Only the token is trimmed, and the sentence and category filter are kept as given; a token
    // that is only whitespace gives no query and so no match.
    Query query{.token = text::trimmed(token), .sentence = sentence, .allowed = allowed_categories};
    if (query.token.isEmpty()) return std::nullopt;
    query.folded = text::case_fold(query.token);
    return query;
}

}  // namespace

// Built once on first use, as the eleven built-in rows in table order.
const QList<RecognitionTemplate>& builtin_templates() {
    static const QList<RecognitionTemplate> rows = [] {
        QList<RecognitionTemplate> result;
        for (const TemplateRowText& row : BUILTIN_TEMPLATES) result.append(fixed_row(row));
        return result;
    }();
    return rows;
}

// First come the groups whose key equals the normalised text, then any other group whose key
// appears inside the original text. For 修仙遊戲 no group matches exactly, but 修仙 and 遊戲 groups are
// added in table order. An empty genre adds nothing, and the taken set skips any id already added.
QList<RecognitionTemplate> genre_templates(const QString& genre) {
    const QString clean = text::trimmed(genre);
    const QString key = normalised_genre(clean);
    QList<RecognitionTemplate> result;
    QSet<QString> taken;
    const auto add = [&](const QList<RecognitionTemplate>& rows) {
        for (const RecognitionTemplate& row : rows) {
            if (taken.contains(row.template_id())) continue;
            taken.insert(row.template_id());
            result.append(row);
        }
    };
    for (const auto& [genre_key, rows] : genre_rows())
        if (genre_key == key) add(rows);
    for (const auto& [genre_key, rows] : genre_rows())
        if (genre_key != key && clean.contains(genre_key)) add(rows);
    return result;
}

SharedRecognitionTemplateLibrary::SharedRecognitionTemplateLibrary(const QString& project_root)
    : project_root_(resolved_path(project_root)),
      data_root_(BookPaths(project_root_).data_dir()),
      repository_(BookPaths(project_root_).recognition_templates()) {
    const BookPaths paths(project_root_);
    // Each failure is recorded once by its message and loading goes on, so a missing or broken
    // source leaves out only its own rows.
    const auto note = [this](const std::exception& error) {
        const QString message = error_message(error);
        if (!read_errors_.contains(message)) read_errors_.append(message);
    };
    try {
        // If the story design cannot be read, genre_ stays empty and genre_templates then adds no
        // rows.
        genre_ = text::trimmed(StoryDesignRepository(paths.story_design()).load().blueprint.genre);
    } catch (const std::exception& error) {
        note(error);
    }

    // A row with the layer and id of an earlier one replaces it in its place.
    QHash<QPair<QString, QString>, qsizetype> places;
    // Rows are keyed by layer and id. A repeated key replaces the earlier row in its place, so the
    // library order, used by best_of's last tie-break and walked by ai_context, stays that of
    // first appearance.
    const auto add = [this, &places](RecognitionTemplate row) {
        const QPair<QString, QString> key(row.layer(), row.template_id());
        const auto place = places.constFind(key);
        if (place != places.cend()) {
            templates_[*place] = std::move(row);
            return;
        }
        places.insert(key, templates_.size());
        templates_.append(std::move(row));
    };
    for (const RecognitionTemplate& row : builtin_templates()) add(row);
    for (const RecognitionTemplate& row : genre_templates(genre_)) add(row);
    try {
        for (RecognitionTemplate& row : repository_.load_all()) add(std::move(row));
    } catch (const std::exception& error) {
        note(error);
    }

    // An entity whose id equals "map:" plus a map entry id takes that entry's kind as its subtype.
    // Other entities get their category's default subtype, and a category without one is its own
    // subtype.
    QHash<QString, QString> map_kinds;  // canon id of a map entry -> its kind
    try {
        for (const MapEntry& entry : MapRepository(paths.map()).load_all())
            map_kinds.insert(QStringLiteral("map:") + entry.entry_id, entry.kind);
    } catch (const std::exception& error) {
        note(error);
    }
    try {
        const CanonicalEntityRegistry registry(project_root_);
        // The registry's own read messages are merged, without repeats, before its entities are
        // added.
        for (const QString& message : registry.read_errors())
            if (!read_errors_.contains(message)) read_errors_.append(message);
        templates_.reserve(templates_.size() + registry.entities().size());
        places.reserve(templates_.size() + registry.entities().size());
        for (const CanonicalEntity& entity : registry.entities()) {
            // Aliases come first and then titles, with duplicates dropped in the order they are
            // first seen.
            QStringList unique;  // the aliases, then the titles
            for (const QStringList* names : {&entity.aliases(), &entity.titles()})
                for (const QString& name : *names)
                    if (!unique.contains(name)) unique.append(name);
            const auto kind = map_kinds.constFind(entity.entity_id());
            add(RecognitionTemplate({
                .category = entity.category(),
                .subtype = kind != map_kinds.cend() ? *kind : template_default_subtype(entity.category()),
                .name = entity.canonical_name(),
                .aliases = unique,
                .layer = RecognitionTemplate::LAYER_BOOK,
                .status = RecognitionTemplate::STATUS_APPROVED,
                .source = entity.source(),
                .priority = BOOK_PRIORITY,
                .template_id = QStringLiteral("book:") + entity.entity_id(),
            }));
        }
    } catch (const std::exception& error) {
        note(error);  // the book layer is left out
    }

    // The indexes hold positions into templates_, so this has to run once the list is final.
    build_index();
}

// Only approved rows are indexed, so resolve never scores an unapproved row; resolve_by_scan skips
// those rows explicitly to match.
void SharedRecognitionTemplateLibrary::build_index() {
    QHash<QString, int> term_ids;
    // Gives each distinct term a dense id in first-seen order and grows action_owners_ alongside,
    // so terms_ and action_owners_ always have the same length. Action and context terms share one
    // id space.
    const auto term_id = [&](const QString& term) {
        auto id = term_ids.constFind(term);
        if (id == term_ids.cend()) {
            id = term_ids.insert(term, static_cast<int>(terms_.size()));
            terms_.append(term);
            action_owners_.emplace_back();
        }
        return *id;
    };
    action_ids_.resize(templates_.size());
    context_ids_.resize(templates_.size());
    for (int place = 0; place < templates_.size(); ++place) {
        const RecognitionTemplate& row = templates_[place];
        if (!row.is_approved()) continue;
        QSet<QString> names;
        if (!row.folded_name().isEmpty()) names.insert(row.folded_name());
        for (const QString& alias : row.folded_aliases()) names.insert(alias);
        // The set merges a name and an alias that fold to the same text, so the row is listed once
        // under that key.
        for (const QString& name : names) by_name_[name].append(place);

        QSet<char16_t> ends;
        // Rows are indexed by the last UTF-16 unit of each suffix; resolve looks up the token's
        // last unit, so every row with a suffix that ends the token is found.
        for (const QString& suffix : row.suffixes()) ends.insert(suffix.back().unicode());
        for (const char16_t end : ends) by_suffix_end_[end].append(place);

        for (const QString& term : row.action_terms()) {
            const int id = term_id(term);
            action_ids_[place].push_back(id);
            std::vector<int>& owners = action_owners_[id];
            // Places rise through the loop, so comparing with the last owner only drops a term
            // repeated within one row, and each owner list stays sorted.
            if (owners.empty() || owners.back() != place) owners.push_back(place);
        }
        for (const QString& term : row.context_terms()) context_ids_[place].push_back(term_id(term));
    }

    // The words by their first UTF-16 unit: those of unit u are terms_by_start_[term_starts_[u]..term_starts_[u + 1]).
    term_starts_.assign(0x10001, 0);
    for (const QString& term : terms_) ++term_starts_[term.front().unicode() + 1];
    for (size_t u = 1; u < term_starts_.size(); ++u) term_starts_[u] += term_starts_[u - 1];
    terms_by_start_.resize(terms_.size());
    // next holds each bucket's write cursor; ids are placed in rising order within a bucket.
    std::vector<int> next(term_starts_.begin(), term_starts_.end() - 1);
    for (int id = 0; id < static_cast<int>(terms_.size()); ++id) terms_by_start_[next[terms_[id].front().unicode()]++] = id;
}

QList<RecognitionTemplate> SharedRecognitionTemplateLibrary::active_templates() const {
    QList<RecognitionTemplate> result;
    for (const RecognitionTemplate& row : templates_)
        if (row.is_approved()) result.append(row);
    return result;
}

QList<RecognitionTemplate> SharedRecognitionTemplateLibrary::named_templates() const {
    QList<RecognitionTemplate> result;
    for (const RecognitionTemplate& row : templates_)
        if (row.is_approved() && !row.name().isEmpty()) result.append(row);
    return result;
}

std::optional<TemplateMatch> SharedRecognitionTemplateLibrary::resolve(const QString& token, const QString& sentence,
                                                                      const QStringList& allowed_categories) const {
    const std::optional<Query> query = query_of(token, sentence, allowed_categories);
    if (!query) return std::nullopt;

    // Which sentence words of the templates the sentence holds, found in one pass over it.
    std::vector<bool> present(terms_.size());
    const QStringView sentence_view(query->sentence);
    for (qsizetype i = 0; i < sentence_view.size(); ++i) {
        const char16_t unit = sentence_view[i].unicode();
        for (int k = term_starts_[unit]; k < term_starts_[unit + 1]; ++k) {
            const int id = terms_by_start_[k];
            if (!present[id] && sentence_view.mid(i).startsWith(terms_[id])) present[id] = true;
        }
    }

    // Without its name or an alias a template needs two of an ending, an action word and a context
    // word to reach 45, so one of the first two: only these templates can be kept.
    std::vector<int> candidates;
    // Candidates are the rows named by the folded token, the rows with a suffix ending in the
    // token's last unit, and the owners of any action word found. A context word alone adds no
    // candidate.
    if (const auto named = by_name_.constFind(query->folded); named != by_name_.cend())
        candidates.insert(candidates.end(), named->cbegin(), named->cend());
    // back() is safe here because query_of already returned nothing for an empty token.
    if (const auto ending = by_suffix_end_.constFind(query->token.back().unicode()); ending != by_suffix_end_.cend())
        candidates.insert(candidates.end(), ending->cbegin(), ending->cend());
    for (int id = 0; id < static_cast<int>(present.size()); ++id)
        if (present[id]) candidates.insert(candidates.end(), action_owners_[id].cbegin(), action_owners_[id].cend());
    // Sorting and removing repeats puts the candidates in library order, the same order
    // resolve_by_scan walks, so best_of breaks ties the same way.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    // Returns the index within the row's own term list, which is the same index first_contained
    // gives, so the reasons name the same word.
    const auto first_present = [&present](const std::vector<int>& ids) {
        for (size_t i = 0; i < ids.size(); ++i)
            if (present[ids[i]]) return static_cast<int>(i);
        return -1;
    };
    std::vector<Kept> kept;
    for (const int place : candidates) {
        const RecognitionTemplate& row = templates_[place];
        if (!allowed(row, *query)) continue;
        const SentenceWords words{first_present(action_ids_[place]), first_present(context_ids_[place])};
        const int score = score_of(row, *query, words, nullptr);
        if (score >= MIN_SCORE) kept.push_back({place, score, words});
    }
    return best_of(std::move(kept), templates_, *query);
}

// Static, and works on any list: it checks approval itself and searches the sentence for each
// word, trading the indexes for a direct scan with the same ranking.
std::optional<TemplateMatch> SharedRecognitionTemplateLibrary::resolve_by_scan(
    const QList<RecognitionTemplate>& templates, const QString& token, const QString& sentence,
    const QStringList& allowed_categories) {
    const std::optional<Query> query = query_of(token, sentence, allowed_categories);
    if (!query) return std::nullopt;
    std::vector<Kept> kept;
    for (int place = 0; place < templates.size(); ++place) {
        const RecognitionTemplate& row = templates[place];
        if (!row.is_approved() || !allowed(row, *query)) continue;
        const SentenceWords words{first_contained(row.action_terms(), query->sentence),
                                  first_contained(row.context_terms(), query->sentence)};
        const int score = score_of(row, *query, words, nullptr);
        if (score >= MIN_SCORE) kept.push_back({place, score, words});
    }
    return best_of(std::move(kept), templates, *query);
}

QString SharedRecognitionTemplateLibrary::ai_context(const QString& request, int limit) const {
    const auto kind_label = [](const RecognitionTemplate& row) {
        return template_category_label(row.category()) + LABEL_SEPARATOR + template_subtype_label(row.subtype());
    };

    QList<RecognitionTemplate> named;
    for (const RecognitionTemplate& row : templates_) {
        if (!row.is_approved() || row.name().isEmpty()) continue;
        // Book-layer entities are always listed; other named rows are listed only when the request
        // contains one of their tokens.
        bool wanted = row.layer() == RecognitionTemplate::LAYER_BOOK;
        for (const QString& token : row.tokens()) wanted = wanted || request.contains(token);
        if (wanted) named.append(row);
    }
    // Rows are ordered by priority (highest first), then category, then name in code-point order;
    // stable_sort keeps library order among rows that compare equal.
    std::stable_sort(named.begin(), named.end(), [](const RecognitionTemplate& a, const RecognitionTemplate& b) {
        if (a.priority() != b.priority()) return a.priority() > b.priority();
        const int category = text::compare_code_points(a.category(), b.category());
        if (category != 0) return category < 0;
        return text::compare_code_points(a.name(), b.name()) < 0;
    });

    QStringList hints;
    QSet<QPair<QString, QString>> kinds;
    // One hint is made per distinct category and subtype among approved unnamed rows, and the
    // first such row in library order supplies it. builtin_character has no suffixes and so gives
    // "- 人物/人物：常見尾詞 依上下文".
    for (const RecognitionTemplate& row : templates_) {
        if (!row.is_approved() || !row.name().isEmpty()) continue;
        const QPair<QString, QString> kind(row.category(), row.subtype());
        if (kinds.contains(kind)) continue;
        kinds.insert(kind);
        const QStringList suffixes = row.suffixes().mid(0, HINT_SUFFIXES);
        hints.append(QStringLiteral("- ") + kind_label(row) + QStringLiteral("：常見尾詞 ") +
                     (suffixes.isEmpty() ? QStringLiteral("依上下文") : suffixes.join(LIST_SEPARATOR)));
    }

    QStringList lines = {
        QStringLiteral("【系統與 AI 共用識別範本】"),
        QStringLiteral("本書類型：") + (genre_.isEmpty() ? QStringLiteral("未設定（使用通用範本）") : genre_),
        QStringLiteral("判讀順序：本書正典名稱／別名 > 已核准自訂範本 > 類型範本 > 通用範本。"),
        QStringLiteral("地區、城市、建築皆屬地點，但必須保留子類型與包含關係，不可混為同一層級。"),
        QStringLiteral("怪物是野生、敵對或生態中的生物；只有原文明確出現主人、飼養、收服、契約、召喚或戰寵身分時，"
                       "才判為寵物／戰寵。"),
        QStringLiteral("未出現在正典中的新人物、能力、物品、地點或規則只能列為候選，必須由作者確認後才能寫入正典。"),
    };
    if (!named.isEmpty()) {
        lines.append(QStringLiteral("本書已知實體："));
        for (const RecognitionTemplate& row : named.mid(0, MAX_ENTITY_ROWS)) {
            QString line = QStringLiteral("- ") + row.name() + QStringLiteral("＝") + kind_label(row);
            if (!row.aliases().isEmpty()) line += QStringLiteral("；別名：") + row.aliases().join(LIST_SEPARATOR);
            lines.append(line);
        }
    }
    lines.append(QStringLiteral("啟用的判斷提示："));
    lines += hints.mid(0, MAX_HINT_ROWS);
    // All lines are joined by newlines before limit is applied, so the limit counts the whole
    // block, headings included.
    return text::left(lines.join(u'\n'), limit);
}

// Pending rows are counted by status over all rows, but active and per-layer counts cover approved
// rows only. Layers are listed in the order their first approved row appears in the library.
TemplateLibrarySummary SharedRecognitionTemplateLibrary::summary() const {
    TemplateLibrarySummary result{.genre = genre_};
    for (const RecognitionTemplate& row : templates_) {
        if (row.status() == RecognitionTemplate::STATUS_PENDING) ++result.pending;
        if (!row.is_approved()) continue;
        ++result.active;
        auto layer = std::find_if(result.layers.begin(), result.layers.end(),
                                  [&row](const QPair<QString, int>& entry) { return entry.first == row.layer(); });
        if (layer == result.layers.end()) result.layers.append({row.layer(), 1});
        else ++layer->second;
    }
    return result;
}
