#include "app/novel_debug/foreshadow_tracker_engine.h"

#include "app/common/text.h"
#include "app/common/token_scanner.h"
#include "app/novel_debug/diagnostic_text.h"
#include "app/novel_debug/tracker_rules.h"


#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace {

const QString ROLE_PLANTING = QStringLiteral("埋設");
const QString ROLE_DEVELOPMENT = QStringLiteral("遞進");
const QString ROLE_PAYOFF = QStringLiteral("回收候選");

// A foreshadow's planned chapters, resolved once.
struct PlannedChapters {
    std::optional<TrackerChapter> planted;
    std::optional<TrackerChapter> payoff;
};

// Words by their text, for cutting many planned texts at once: open addressing over views into
// the texts, so that a part already seen costs a hash and one comparison and no copy. A slot is
// eight bytes, a part of the hash and the entry's index, so that the table stays in the nearer
// caches; the entries themselves lie in the order they came.
class PartTable {
public:
    static constexpr int NEW = -1;      // a word not seen before: the caller sets its value
    static constexpr int GENERIC = -2;  // a generic word, never a token

    // The value kept for the part, NEW when it was not there.
    int& word_of(QStringView part) {
        if (2 * (entries_.size() + 1) > slots_.size()) grow();
        const std::uint64_t hash = hash_of(part);
        const auto tag = std::uint32_t(hash >> 32);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = std::size_t(hash) & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.entry < 0) {
                slot = {tag, int(entries_.size())};
                entries_.push_back({part, NEW});
                return entries_.back().value;
            }
            if (slot.tag == tag) {
                Entry& entry = entries_[std::size_t(slot.entry)];
                if (entry.text == part) return entry.value;
            }
        }
    }

private:
    struct Slot {
        std::uint32_t tag = 0;  // the high half of the entry's hash
        int entry = -1;
    };
    struct Entry {
        QStringView text;
        int value;
    };
    static std::uint64_t hash_of(QStringView part) {
        std::uint64_t hash = 0xCBF29CE484222325u;
        for (const QChar c : part) hash = (hash ^ c.unicode()) * 0x100000001B3u;
        return hash ^ (hash >> 29);
    }
    void grow() {
        slots_.assign(std::max<std::size_t>(4096, slots_.size() * 2), Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t e = 0; e < entries_.size(); ++e) {
            const std::uint64_t hash = hash_of(entries_[e].text);
            std::size_t at = std::size_t(hash) & mask;
            while (slots_[at].entry >= 0) at = (at + 1) & mask;
            slots_[at] = {std::uint32_t(hash >> 32), int(e)};
        }
    }

    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
};

// Every token of every foreshadow in one scanner: a sentence is scanned once for all of them.
class ForeshadowTokens {
public:
    struct Owner {
        int foreshadow;
        int rank;  // the word's rank among the foreshadow's tokens
    };

    explicit ForeshadowTokens(const QList<ForeshadowItem>& foreshadows) {
        // Each foreshadow's tokens are cut as tracker_tokens cuts them, in the same order. The
        // planned texts of many foreshadows share most of their words, so the parts are looked up
        // by view in one table for all of them, and only a word met for the first time is copied;
        // a word's latest owner tells a repeat within one foreshadow.
        PartTable table;
        qsizetype longest_generic = 0;
        for (const QString& generic : ForeshadowTrackerEngine::GENERIC_TOKENS) longest_generic = std::max(longest_generic, generic.size());
        std::vector<QStringView> views;  // by word, into the design's texts
        std::vector<int> last_owner;     // by word
        std::vector<std::pair<int, Owner>> owned;  // (word, owner) in the foreshadows' order
        std::vector<QStringView> parts;
        for (int f = 0; f < foreshadows.size(); ++f) {
            const ForeshadowItem& item = foreshadows[f];
            int rank = 0;
            for (const QString* source : {&item.title, &item.setup, &item.clues, &item.payoff_plan, &item.related_entities}) {
                parts.clear();
                tracker_token_parts(*source, parts);
                for (const QStringView part : parts) {
                    int& word = table.word_of(part);
                    if (word == PartTable::NEW) {
                        word = part.size() <= longest_generic && ForeshadowTrackerEngine::GENERIC_TOKENS.contains(part)
                                   ? PartTable::GENERIC
                                   : int(views.size());
                        if (word == PartTable::GENERIC) continue;
                        views.push_back(part);
                        last_owner.push_back(-1);
                    }
                    if (word == PartTable::GENERIC || last_owner[std::size_t(word)] == f) continue;
                    last_owner[std::size_t(word)] = f;
                    owned.push_back({word, {f, rank++}});
                }
            }
        }
        // The payoff markers ride along as words, so that the one scan of a sentence also tells
        // whether it holds one; a marker may be a token too.
        std::vector<int> markers;
        for (const QString& marker : ForeshadowTrackerEngine::PAYOFF_MARKERS) {
            int& word = table.word_of(marker);
            if (word == PartTable::NEW || word == PartTable::GENERIC) {
                word = int(views.size());
                views.push_back(marker);
                last_owner.push_back(-1);
            }
            markers.push_back(word);
        }
        // The words in code-point order, as the scanner lays out its trie: the words that one walk
        // of it finds then have their owners near each other in memory, and the scanner finds its
        // list already sorted. A key of the first four units decides most comparisons.
        const auto prefix_key = [](QStringView w) {
            std::uint64_t key = 0;
            for (qsizetype i = 0; i < 4; ++i) key = (key << 16) | (i < w.size() ? text::unit_in_code_point_order(w[i].unicode()) : 0u);
            return key;
        };
        std::vector<std::pair<std::uint64_t, int>> order;
        order.reserve(views.size());
        for (std::size_t w = 0; w < views.size(); ++w) order.emplace_back(prefix_key(views[w]), int(w));
        std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return text::compare_code_points(views[std::size_t(a.second)], views[std::size_t(b.second)]) < 0;
        });
        std::vector<int> renumbered(order.size());
        words_.reserve(order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            renumbered[std::size_t(order[i].second)] = int(i);
            words_.push_back(views[std::size_t(order[i].second)]);
        }
        for (auto& entry : owned) entry.first = renumbered[std::size_t(entry.first)];
        payoff_marker_.assign(order.size(), false);
        for (const int word : markers) payoff_marker_[std::size_t(renumbered[std::size_t(word)])] = true;
        // The owners of all words in two arrays, a word's owners side by side: the foreshadows, read
        // for every hit, apart from the ranks, read only for a foreshadow not yet found in the
        // chapter, so that the array read most stays small.
        owner_start_.assign(std::size_t(words_.size()) + 1, 0);
        for (const auto& entry : owned) ++owner_start_[std::size_t(entry.first) + 1];
        std::partial_sum(owner_start_.begin(), owner_start_.end(), owner_start_.begin());
        owner_foreshadow_.resize(owned.size());
        owner_rank_.resize(owned.size());
        std::vector<int> fill(owner_start_.begin(), owner_start_.end() - 1);
        for (const auto& [word, owner] : owned) {
            const std::size_t at = std::size_t(fill[std::size_t(word)]++);
            owner_foreshadow_[at] = owner.foreshadow;
            owner_rank_[at] = owner.rank;
        }
        scanner_ = TokenScanner(words_);
    }

    bool empty() const { return owner_foreshadow_.empty(); }
    int word_count() const { return int(words_.size()); }
    bool is_payoff_marker(int word) const { return payoff_marker_[std::size_t(word)]; }
    // The word, a view into the planned texts or the payoff markers.
    QStringView word(int index) const { return words_[std::size_t(index)]; }
    const TokenScanner& scanner() const { return scanner_; }
    // The places of the word's owners: [first, last).
    std::pair<int, int> owners(int word) const {
        return {owner_start_[std::size_t(word)], owner_start_[std::size_t(word) + 1]};
    }
    int owner_foreshadow(int place) const { return owner_foreshadow_[std::size_t(place)]; }
    int owner_rank(int place) const { return owner_rank_[std::size_t(place)]; }

private:
    std::vector<QStringView> words_;  // into the planned texts and the payoff markers, which outlive the tokens
    std::vector<bool> payoff_marker_;  // by word
    std::vector<int> owner_start_;
    std::vector<int> owner_foreshadow_;
    std::vector<int> owner_rank_;
    TokenScanner scanner_;
};

// The roles of a mention, by the index mention_role gives.
const QString* const ROLES[] = {&ROLE_PLANTING, &ROLE_DEVELOPMENT, &ROLE_PAYOFF};
enum RoleIndex : int { PLANTING = 0, DEVELOPMENT = 1, PAYOFF = 2 };

// The role of a mention.
RoleIndex mention_role(int position, const PlannedChapters& planned, bool payoff_marker, bool has_earlier) {
    if (planned.planted && planned.planted->position == position) return PLANTING;
    if (planned.payoff && planned.payoff->position == position) return PAYOFF;
    if (payoff_marker) return PAYOFF;
    if (!has_earlier) return PLANTING;
    return DEVELOPMENT;
}

// The mentions of every foreshadow: each chapter's sentences in order, each sentence scanned once;
// a foreshadow's first hit in a chapter is its mention there, with its first token (in token
// order) that the sentence holds. The mentions are gathered as small records first and made into
// lists of their final size at the end: a long book gives hundreds of thousands of them.
std::vector<QList<ForeshadowMention>> find_mentions(const NovelDocument& document,
                                                    const QList<ForeshadowItem>& foreshadows,
                                                    const std::vector<PlannedChapters>& planned) {
    // A sentence that holds a mention, and one mention.
    struct Place {
        int position;
        int sentence;  // 1-based, in the chapter
    };
    struct Found {
        int foreshadow;
        int evidence;  // index into `evidence` and `places`
        int word;
        RoleIndex role;
    };
    std::vector<QList<ForeshadowMention>> mentions(std::size_t(foreshadows.size()));
    const ForeshadowTokens tokens(foreshadows);
    if (tokens.empty()) return mentions;
    std::vector<Found> found;
    // At most one mention per foreshadow and chapter; pages not written cost nothing.
    found.reserve(std::min<std::size_t>(std::size_t(document.chapters.size()) * mentions.size(), std::size_t(1) << 22));
    std::vector<QString> evidence;                      // one text per sentence with a mention
    std::vector<Place> places;
    std::vector<int> mentioned_in(mentions.size(), 0);  // the chapter of each one's latest mention
    std::vector<int> mention_count(mentions.size(), 0);
    std::vector<int> best_rank(mentions.size(), -1);    // per sentence: the best token rank found
    std::vector<int> best_word(mentions.size(), -1);
    std::vector<int> hit;                               // the foreshadows found in this sentence
    std::vector<int> words;
    // What the scan reads of a word at each hit, side by side. Once a word is met in a chapter, every
    // foreshadow it belongs to has its mention there, so its later hits in the chapter can tell
    // nothing new.
    static constexpr std::uint32_t PAYOFF_MARKER = std::uint32_t(1) << 31;
    struct WordState {
        int met_in = 0;  // the chapter where the word was last met
        // Its first owner, and above it PAYOFF_MARKER; its owners end where the next word's begin.
        std::uint32_t owners = 0;

        int first_owner() const { return int(owners & ~PAYOFF_MARKER); }
        bool payoff_marker() const { return owners & PAYOFF_MARKER; }
    };
    std::vector<WordState> word_state(std::size_t(tokens.word_count()) + 1);
    for (int w = 0; w < tokens.word_count(); ++w)
        word_state[std::size_t(w)].owners =
            std::uint32_t(tokens.owners(w).first) | (tokens.is_payoff_marker(w) ? PAYOFF_MARKER : 0);
    word_state.back().owners = std::uint32_t(tokens.owners(tokens.word_count() - 1).second);
    QString source;  // one chapter's texts joined; its buffer serves every chapter
    for (int position = 1; position <= document.chapters.size(); ++position) {
        const Chapter& chapter = document.chapters[position - 1];
        source.truncate(0);
        source.append(chapter.title).append(u'\n').append(chapter.summary).append(u'\n').append(chapter.content);
        const QList<QStringView> sentences = diagnostic_text::sentence_views(source);
        for (int s = 0; s < sentences.size(); ++s) {
            hit.clear();
            bool payoff_marker = false;
            tokens.scanner().occurring_words(sentences[s], words);
            for (const int word : words) {
                WordState& state = word_state[std::size_t(word)];
                payoff_marker |= state.payoff_marker();
                if (state.met_in == position) continue;
                state.met_in = position;
                const int end = word_state[std::size_t(word) + 1].first_owner();
                for (int place = state.first_owner(); place < end; ++place) {
                    const int f = tokens.owner_foreshadow(place);
                    if (mentioned_in[std::size_t(f)] == position) continue;
                    const int rank = tokens.owner_rank(place);
                    int& best = best_rank[std::size_t(f)];
                    if (best < 0) hit.push_back(f);
                    if (best < 0 || rank < best) {
                        best = rank;
                        best_word[std::size_t(f)] = word;
                    }
                }
            }
            if (hit.empty()) continue;
            // A sentence of no more units than the limit has no more characters either.
            const QStringView sentence = sentences[s];
            evidence.push_back(sentence.size() <= ForeshadowTrackerEngine::EVIDENCE_LENGTH
                                   ? sentence.toString()
                                   : text::left(sentence.toString(), ForeshadowTrackerEngine::EVIDENCE_LENGTH));
            places.push_back({position, s + 1});
            for (const int f : hit) {
                int& earlier = mention_count[std::size_t(f)];
                found.push_back({f, int(evidence.size()) - 1, best_word[std::size_t(f)],
                                 mention_role(position, planned[std::size_t(f)], payoff_marker, earlier > 0)});
                ++earlier;
                mentioned_in[std::size_t(f)] = position;
                best_rank[std::size_t(f)] = -1;
            }
        }
    }

    for (std::size_t f = 0; f < mentions.size(); ++f) mentions[f].reserve(mention_count[f]);
    // The texts of the matched words, made when first needed: most words are never a mention's.
    std::vector<QString> matched(std::size_t(tokens.word_count()));
    for (const Found& m : found) {
        QString& matched_token = matched[std::size_t(m.word)];
        if (matched_token.isNull()) matched_token = tokens.word(m.word).toString();
        const Place& place = places[std::size_t(m.evidence)];
        const Chapter& chapter = document.chapters[place.position - 1];
        mentions[std::size_t(m.foreshadow)].append({.chapter_index = place.position,
                                                    .sentence_index = place.sentence,
                                                    .chapter_id = chapter.chapter_id,
                                                    .chapter_title = chapter.title,
                                                    .role = *ROLES[m.role],
                                                    .evidence = evidence[std::size_t(m.evidence)],
                                                    .matched_token = matched_token});
    }
    return mentions;
}

// The problems of a track in review order, each a health word and an action; the issues that
// some of them raise go to `issues`.
class ForeshadowReview {
public:
    ForeshadowReview(const ForeshadowTrack& track, const PlannedChapters& planned, int chapter_count,
                     const ForeshadowItem& item, QList<NovelIssue>& issues)
        : track_(track), issues_(issues) {
        const ForeshadowMention* first = track.first_mention();
        const ForeshadowMention* last = track.last_mention();
        const QString& title = track.title;
        const QString& status = track.status;
        if (planned.planted && planned.payoff && planned.payoff->position <= planned.planted->position) {
            problem(u"順序衝突", u"調整埋設與回收章節，確保回收發生在埋設之後");
            issue(NovelIssue::WARNING, u"一致性：伏筆順序", title,
                  QStringLiteral("伏筆「%1」的回收章節不晚於埋設章節。").arg(title),
                  u"回收應安排在埋設之後；若是倒敘，請在備註中明確說明。", QString());
        }
        if (first && planned.planted && first->chapter_index < planned.planted->position) {
            problem(u"提早出現", u"確認較早章節是否就是正式埋設點");
            issue(NovelIssue::INFO, u"一致性：伏筆提早出現", first->chapter_title,
                  QStringLiteral("伏筆「%1」在預定埋設章節之前已找到正文證據。").arg(title),
                  u"若這是正式埋設，請更新埋設章節；否則確認是否只是同名內容。", first->chapter_id);
        }
        if (first && status == u"planned") {
            problem(u"狀態待更新", u"確認正文證據後改為「已埋下」");
            issue(NovelIssue::INFO, u"一致性：伏筆狀態", first->chapter_title,
                  QStringLiteral("伏筆「%1」已在正文找到證據，但狀態仍是預計埋設。").arg(title),
                  u"人工確認後，把狀態更新為「已埋下」或調整關鍵字。", first->chapter_id);
        }
        const bool in_play = status == u"planted" || status == u"developing";
        if (last && in_play && chapter_count - last->chapter_index >= ForeshadowTrackerEngine::DORMANT_CHAPTER_GAP) {
            const int gap = chapter_count - last->chapter_index;
            problem(u"長期未遞進", u"安排下一次提示或調整回收節奏");
            issue(track.importance >= 4 ? NovelIssue::WARNING : NovelIssue::INFO, u"一致性：伏筆遞進",
                  last->chapter_title, QStringLiteral("伏筆「") + title + QStringLiteral("」已連續 ") + QString::number(gap) + QStringLiteral(" 章未找到新的提示證據。"),
                  u"安排自然的遞進提示、提前回收，或在伏筆備註記錄刻意沉寂原因。", last->chapter_id);
        }
        if (track.importance >= 4 && status != u"abandoned" &&
            !(is_non_blank(item.payoff_plan) && is_non_blank(item.payoff_chapter))) {
            problem(u"缺少回收計畫", u"補上回收方式與預定章節");
            issue(NovelIssue::WARNING, u"一致性：伏筆規劃", title,
                  QStringLiteral("高重要度伏筆「%1」尚未同時設定回收方式與回收章節。").arg(title),
                  u"補上可驗收的回收方式及預定章節，避免主線伏筆遺漏。", QString());
        }
        if ((in_play || status == u"resolved") && !first) problem(u"未找到正文證據", u"確認關鍵字或補充實際出現內容");
        if (status == u"resolved" && first &&
            std::none_of(track.mentions.cbegin(), track.mentions.cend(),
                         [](const ForeshadowMention& m) { return m.role == ROLE_PAYOFF; }))
            problem(u"回收證據較弱", u"確認回收章節有清楚揭露與結果");
    }

    // The health word and next action that the review gives the track.
    std::pair<QString, QString> verdict() const {
        if (!words_.isEmpty()) return {words_.first(), actions_.join(u'；')};
        if (track_.status == u"resolved") return {QStringLiteral("已完成回收"), QStringLiteral("確認回收結果已影響人物或主線")};
        if (track_.status == u"abandoned") return {QStringLiteral("已標記放棄"), QStringLiteral("確認殘留線索不會誤導讀者")};
        if (track_.mentions.isEmpty())
            return {QStringLiteral("等待埋設"), QStringLiteral("依預定章節埋下可辨識但不過度明顯的線索")};
        return {track_.health, track_.next_action};
    }

private:
    void problem(QStringView word, QStringView action) {
        words_.append(word.toString());
        if (!actions_.contains(action)) actions_.append(action.toString());
    }

    void issue(const QString& severity, QStringView category, const QString& location, const QString& message,
               QStringView suggestion, const QString& chapter_id) {
        issues_.append(NovelIssue({.severity = severity,
                                   .category = category.toString(),
                                   .location = location,
                                   .message = message,
                                   .suggestion = suggestion.toString(),
                                   .chapter_id = chapter_id,
                                   .target_type = NovelIssue::TARGET_FORESHADOW,
                                   .target_id = track_.item_id}));
    }

    const ForeshadowTrack& track_;
    QList<NovelIssue>& issues_;
    QStringList words_;
    QStringList actions_;
};

}  // namespace

QString ForeshadowTrack::to_context() const {
    const auto or_unset = [](const QString& s) { return s.isEmpty() ? QStringLiteral("未指定") : s; };
    QString evidence = QStringLiteral("尚未找到");
    if (!mentions.isEmpty()) {
        QStringList parts;
        for (qsizetype i = std::max<qsizetype>(0, mentions.size() - 8); i < mentions.size(); ++i)
            parts << QStringLiteral("第 ") + QString::number(mentions[i].chapter_index) + QStringLiteral(" 章（") + mentions[i].role + QStringLiteral("）");
        evidence = parts.join(u'、');
    }
    return QStringList{QStringLiteral("伏筆：") + title,
                       QStringLiteral("狀態：") + status_label + QStringLiteral("｜重要度：") + QString::number(importance) + QStringLiteral("/5"),
                       QStringLiteral("追蹤判定：") + health,
                       QStringLiteral("計畫埋設：") + or_unset(planted_chapter),
                       QStringLiteral("計畫回收：") + or_unset(payoff_chapter),
                       QStringLiteral("下一步：") + next_action,
                       QStringLiteral("正文證據：") + evidence}
        .join(u'\n');
}

ForeshadowTrackerResult ForeshadowTrackerEngine::analyze(const NovelDocument& document,
                                                         const StoryDesignDocument& story_design) const {
    ForeshadowTrackerResult result;
    const TrackerChapterIndex chapters(document);
    const QList<ForeshadowItem>& foreshadows = story_design.foreshadows;
    std::vector<PlannedChapters> planned;
    planned.reserve(std::size_t(foreshadows.size()));
    for (const ForeshadowItem& item : foreshadows)
        planned.push_back({resolve_tracker_chapter_reference(chapters, item.planted_chapter),
                           resolve_tracker_chapter_reference(chapters, item.payoff_chapter)});
    std::vector<QList<ForeshadowMention>> mentions = find_mentions(document, foreshadows, planned);

    for (int f = 0; f < foreshadows.size(); ++f) {
        const ForeshadowItem& item = foreshadows[f];
        ForeshadowTrack track{.item_id = item.item_id,
                              .title = item.title,
                              .status = item.status,
                              .status_label = foreshadow_status_label(item.status),
                              .importance = item.importance,
                              .planted_chapter = item.planted_chapter,
                              .payoff_chapter = item.payoff_chapter,
                              .mentions = std::move(mentions[std::size_t(f)])};
        const ForeshadowReview review(track, planned[std::size_t(f)], int(document.chapters.size()), item, result.issues);
        std::tie(track.health, track.next_action) = review.verdict();
        result.tracks.append(std::move(track));
    }
    result.checks.append(CHECK);
    return result;
}
