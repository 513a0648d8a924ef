#include "app/style_library/own_article_auto_sync_engine.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/hashing.h"
#include "app/common/ids.h"
#include "app/common/path_lock.h"
#include "app/common/text.h"
#include "app/common/time_util.h"

#include <QDir>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <bitset>
#include <vector>

namespace {

const QString MIRROR_AUTHOR = QStringLiteral("自己");
const QString MIRROR_TAG = QStringLiteral("自己的文章");
const QString MIRROR_SOURCE = QStringLiteral("Solvane 自動收錄｜");
const QString MIRROR_GUIDANCE = QStringLiteral("primary_template");

bool is_sentence_end(char16_t c) { return c == u'。' || c == u'！' || c == u'？' || c == u'!' || c == u'?'; }
bool is_dialogue_open(char16_t c) { return c == u'「' || c == u'『' || c == u'“'; }
bool is_dialogue_close(char16_t c) { return c == u'」' || c == u'』' || c == u'”'; }

// No white space lies above the ideographic space, where most of a Chinese text lies.
bool is_white(char16_t c) { return c <= 0x3000 && text::is_space(c); }

bool has_solid(QStringView piece) {
    return std::any_of(piece.begin(), piece.end(), [](QChar c) { return !is_white(c.unicode()); });
}

// The occurrences of a list of words in a text, added up, where each word counts its occurrences
// that do not overlap one another, from the start; all words in one pass over the text.
class WordTally {
public:
    explicit WordTally(const QStringList& words) : words_(words) {
        for (const QString& word : words_) first_units_.set(word.front().unicode());
    }

    qsizetype count(QStringView text) const { return tally(text, false); }
    bool occurs_in(QStringView text) const { return tally(text, true) > 0; }

private:
    qsizetype tally(QStringView text, bool first_only) const {
        std::vector<qsizetype> next_free(static_cast<size_t>(words_.size()), 0);
        qsizetype total = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t unit = text[i].unicode();
            if (!first_units_.test(unit)) continue;
            for (qsizetype w = 0; w < words_.size(); ++w) {
                const QString& word = words_[w];
                if (word.front() != unit || i < next_free[static_cast<size_t>(w)]) continue;
                if (!text.sliced(i).startsWith(word)) continue;
                if (first_only) return 1;
                ++total;
                next_free[static_cast<size_t>(w)] = i + word.size();
            }
        }
        return total;
    }

    QStringList words_;
    std::bitset<0x10000> first_units_;
};

// A ratio in percent, rounded to a whole number with halves to even.
QString fingerprint_percent(double part, double whole) { return text::round_half_even(part / whole * 100.0, 0); }

QString hook_type(QStringView ending) {
    const QStringView end_trimmed = text::trimmed_view(ending);
    if (end_trimmed.endsWith(u'？') || end_trimmed.endsWith(u'?')) return QStringLiteral("疑問式鉤子");
    static const WordTally turns({QStringLiteral("卻"), QStringLiteral("突然"), QStringLiteral("竟然"),
                                  QStringLiteral("沒想到"), QStringLiteral("就在這時")});
    if (turns.occurs_in(ending)) return QStringLiteral("突發轉折式鉤子");
    if (text::length(ending) <= 120) return QStringLiteral("短段落懸停式收尾");
    return QStringLiteral("事件延續式收尾");
}

}  // namespace

OwnArticleAutoSyncEngine::OwnArticleAutoSyncEngine(StyleReferenceRepository repository, const QString& project_root)
    : repository_(std::move(repository)),
      project_root_(resolved_path(project_root)),
      mirrors_(std::make_shared<MirrorCache>()) {
    const QString folded = text::case_fold(QDir::toNativeSeparators(project_root_));
    book_prefix_ = SOURCE_PREFIX + sha256_hex(folded).left(20) + QLatin1Char(':');
}

WritingFingerprint OwnArticleAutoSyncEngine::_fingerprint(const QString& text) {
    // Every count is of characters (a surrogate pair is one), read straight from the UTF-16 text.
    const QStringView view(text);
    const qsizetype size = view.size();

    // Sentences: cut right after every sentence end. The pieces cover the text, so their
    // characters that are not white space add up to the compact count.
    qsizetype compact = 0;
    qsizetype sentences = 0;
    qsizetype short_sentences = 0;
    qsizetype solid = 0;
    const auto end_sentence = [&] {
        if (solid > 0) {
            ++sentences;
            if (solid <= 20) ++short_sentences;
        }
        compact += solid;
        solid = 0;
    };
    for (qsizetype i = 0; i < size; ++i) {
        if (::text::pair_at(view, i)) {
            ++i;
            ++solid;
            continue;
        }
        const char16_t c = view[i].unicode();
        if (!is_white(c)) ++solid;
        if (is_sentence_end(c)) end_sentence();
    }
    end_sentence();

    // Paragraphs: cut at every blank line, a line break, any white space and another line break;
    // the cut takes the longest such run.
    qsizetype paragraphs = 0;
    QStringView last_paragraph;
    const auto paragraph = [&](qsizetype from, qsizetype to) {
        const QStringView piece = view.sliced(from, to - from);
        if (!has_solid(piece)) return;
        ++paragraphs;
        last_paragraph = piece;
    };
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (view[i] != u'\n') continue;
        qsizetype last_break = 0;
        for (qsizetype j = i + 1; j < size && is_white(view[j].unicode()); ++j)
            if (view[j] == u'\n') last_break = j;
        if (last_break == 0) continue;
        paragraph(start, i);
        start = last_break + 1;
        i = last_break;
    }
    paragraph(start, size);

    // Dialogue: the characters between an opening mark and the nearest closing mark after it.
    qsizetype dialogue = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (!is_dialogue_open(view[i].unicode())) continue;
        qsizetype close = i + 1;
        qsizetype pairs = 0;
        while (close < size && !is_dialogue_close(view[close].unicode())) {
            if (::text::pair_at(view, close)) {
                ++close;
                ++pairs;
            }
            ++close;
        }
        if (close >= size) break;  // no closing mark follows: no later opening finds one either
        dialogue += close - i - 1 - pairs;
        i = close;
    }

    const QString average_sentence =
        text::round_half_even(static_cast<double>(compact) / static_cast<double>(std::max<qsizetype>(sentences, 1)), 1);
    const QString average_paragraph =
        text::round_half_even(static_cast<double>(compact) / static_cast<double>(std::max<qsizetype>(paragraphs, 1)), 1);
    const QString dialogue_ratio = fingerprint_percent(static_cast<double>(dialogue),
                                                       static_cast<double>(std::max<qsizetype>(compact, 1)));
    const QString short_ratio =
        sentences == 0 ? QStringLiteral("0")
                       : fingerprint_percent(static_cast<double>(short_sentences), static_cast<double>(sentences));
    static const WordTally foreshadow_words(FORESHADOW_WORDS);
    static const WordTally inner_words(INNER_WORDS);
    static const WordTally action_words(ACTION_WORDS);
    const qsizetype foreshadow_hits = foreshadow_words.count(view);
    const qsizetype inner_hits = inner_words.count(view);
    const qsizetype action_hits = action_words.count(view);

    // The ending: the last paragraph, or the last 300 characters of a text without one.
    const QString hook =
        paragraphs > 0 ? hook_type(text::trimmed_view(last_paragraph)) : hook_type(text::right(text, 300));

    const QString lines[] = {
        QStringLiteral("【規則式寫作指紋｜隨章節儲存自動更新】"),
        QStringLiteral("正文約 ") + text::with_thousands(compact) + QStringLiteral(" 字；句子 ") +
            QString::number(sentences) + QStringLiteral("；段落 ") + QString::number(paragraphs) + QStringLiteral("。"),
        QStringLiteral("平均句長 ") + average_sentence + QStringLiteral(" 字；短句比例 ") + short_ratio +
            QStringLiteral("%；平均段落 ") + average_paragraph + QStringLiteral(" 字；對話文字比例約 ") + dialogue_ratio +
            QStringLiteral("%。"),
        QStringLiteral("伏筆提示詞 ") + QString::number(foreshadow_hits) + QStringLiteral(" 次；內心線索 ") +
            QString::number(inner_hits) + QStringLiteral(" 次；動作線索 ") + QString::number(action_hits) +
            QStringLiteral(" 次；章末型態：") + hook + QStringLiteral("。"),
    };
    WritingFingerprint result;
    result.text = QStringList(std::begin(lines), std::end(lines)).join(u'\n');
    result.craft_analysis = {
        {QStringLiteral("foreshadow"), QStringLiteral("程式找到 ") + QString::number(foreshadow_hits) +
                                           QStringLiteral(" 個伏筆提示詞；只代表可能線索，是否為正式伏筆仍由作者與伏筆引擎確認。")},
        {QStringLiteral("narration"), QStringLiteral("平均句長 ") + average_sentence + QStringLiteral(" 字、平均段落 ") +
                                          average_paragraph + QStringLiteral(" 字；對話文字比例約 ") + dialogue_ratio +
                                          QStringLiteral("%。")},
        {QStringLiteral("hook"), QStringLiteral("本章目前採用：") + hook + QStringLiteral("。")},
        {QStringLiteral("style"), QStringLiteral("短句比例 ") + short_ratio + QStringLiteral("%；對話文字比例約 ") +
                                      dialogue_ratio + QStringLiteral("%。")},
        {QStringLiteral("character"), QStringLiteral("內心線索 ") + QString::number(inner_hits) +
                                          QStringLiteral(" 次、動作線索 ") + QString::number(action_hits) +
                                          QStringLiteral(" 次；此為文字訊號統計，不直接判定人物性格。")},
    };
    return result;
}

StyleReference OwnArticleAutoSyncEngine::mirrored_entry(const QString& novel_title, const Chapter& chapter,
                                                        const QString& content, const QString& genre,
                                                        const Mirrors& known, Mirrors& built) const {
    const auto last = known.constFind(chapter.chapter_id);
    if (last != known.cend() && last->content == content && last->title == chapter.title &&
        last->novel_title == novel_title && last->genre == genre) {
        built.insert(chapter.chapter_id, *last);
        return last->entry;
    }
    const WritingFingerprint fingerprint = _fingerprint(content);
    const QString title = text::trimmed(novel_title);
    const QString clean_genre = text::trimmed(genre);
    StyleReference::Init init;
    init.author = MIRROR_AUTHOR;
    init.book_title = (title.isEmpty() ? NovelDocument::DEFAULT_TITLE : title) + QStringLiteral("｜") + chapter.title;
    init.genre = clean_genre.isEmpty() ? QStringLiteral("自己的小說") : clean_genre;
    init.source_type = StyleReference::OWN_WORK;
    if (!clean_genre.isEmpty()) init.style_categories.append(clean_genre);
    init.style_categories << QStringLiteral("自己的作品") << QStringLiteral("自動收錄章節");
    init.tags = {MIRROR_TAG, chapter.title};
    init.style_traits = fingerprint.text;
    init.excerpt = text::left(content, StyleReference::MAX_EXCERPT);
    init.article_text = text::left(content, StyleReference::MAX_ARTICLE_TEXT);
    init.source = MIRROR_SOURCE + chapter.chapter_id;
    init.source_key = book_prefix_ + chapter.chapter_id;
    init.craft_analysis = fingerprint.craft_analysis;
    init.guidance_mode = MIRROR_GUIDANCE;
    init.notes = QStringLiteral("章節儲存時由規則引擎自動同步，不額外呼叫 AI。\n正文指紋：") + sha256_hex(content) +
                 QStringLiteral("\n需要更深入的文學判斷時，可在小說文章資料庫執行 AI 技巧分析。");
    init.enabled = true;
    init.permission_confirmed = true;
    try {
        StyleReference entry(std::move(init));
        built.insert(chapter.chapter_id, Mirror{novel_title, genre, chapter.title, content, entry});
        return entry;
    } catch (const ValueError& error) {
        throw RuntimeError(error.message());
    }
}

void OwnArticleAutoSyncEngine::keep_stored_copy(Mirrors& built, const QString& chapter_id, const StyleReference& stored) {
    // The entry as read from the library equals the one just built: keeping the library's copy
    // instead lets both share their texts (a book's mirrors run to megabytes).
    const auto mirror = built.find(chapter_id);
    if (mirror == built.end()) return;
    if (mirror->content == stored.article_text) mirror->content = stored.article_text;
    mirror->entry = stored;
}

int OwnArticleAutoSyncEngine::sync_document(const NovelDocument& document, const QString& genre,
                                            const std::function<bool()>& cancel_check) const {
    // The read, the changes and the write are one step for every writer in this process.
    PathLockGuard lock(repository_.storage_path);
    QList<StyleReference> entries = repository_.load_all();
    QHash<QString, qsizetype> mirrors;  // key -> place of the entry that mirrors it (the last one)
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (entries[i].source_key.startsWith(book_prefix_)) mirrors.insert(entries[i].source_key, i);

    Mirrors known;
    {
        QMutexLocker locker(&mirrors_->mutex);
        known = mirrors_->by_chapter;
    }
    Mirrors built;
    int count = 0;
    QSet<QString> valid_keys;
    for (const Chapter& chapter : document.chapters) {
        const QString content = text::trimmed(chapter.content);
        if (content.isEmpty()) continue;
        const QString key = book_prefix_ + chapter.chapter_id;
        // A chapter id that the manuscript repeats is mirrored once, from its first chapter:
        // mirroring both into one entry would rewrite it at every sync.
        if (valid_keys.contains(key)) continue;
        valid_keys.insert(key);
        StyleReference entry = mirrored_entry(document.novel_title, chapter, content, genre, known, built);
        const auto mirror = mirrors.constFind(key);
        if (mirror == mirrors.cend()) {
            // A first mirror: a new id and new times (an id of an earlier mirror may live on in an
            // entry that the author edited and so took out of the mirroring).
            entry.reference_id = new_id();
            entry.created_at = entry.updated_at = utc_now_iso();
            entry.enabled = true;
            entries.append(entry);
            ++count;
            continue;
        }
        const StyleReference& old = entries[*mirror];
        entry.reference_id = old.reference_id;
        entry.created_at = old.created_at;
        entry.updated_at = old.updated_at;
        // Whether the AI may use a mirror is the author's choice once it exists.
        entry.enabled = old.enabled;
        if (entry == old) {
            keep_stored_copy(built, chapter.chapter_id, old);
            continue;
        }
        entry.touch();
        entries[*mirror] = std::move(entry);
        ++count;
    }
    const qsizetype before = entries.size();
    entries.removeIf([&](const StyleReference& entry) {
        return entry.source_key.startsWith(book_prefix_) && !valid_keys.contains(entry.source_key);
    });
    count += static_cast<int>(before - entries.size());
    if (count > 0) {
        if (cancel_check && cancel_check()) throw GenerationCancelledError(QStringLiteral("文章資料庫同步已取消。"));
        repository_.save_all(entries);
    }

    // Only the mirrors of the book's chapters as they are now are kept.
    QMutexLocker locker(&mirrors_->mutex);
    mirrors_->by_chapter = std::move(built);
    return count;
}
