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

#include <vector>

namespace {

const QString MIRROR_AUTHOR = QStringLiteral("自己");
const QString MIRROR_TAG = QStringLiteral("自己的文章");
const QString MIRROR_SOURCE = QStringLiteral("Solvane 自動收錄｜");
const QString MIRROR_GUIDANCE = QStringLiteral("primary_template");

bool is_sentence_end(char32_t c) { return c == U'。' || c == U'！' || c == U'？' || c == U'!' || c == U'?'; }
bool is_dialogue_open(char32_t c) { return c == U'「' || c == U'『' || c == U'“'; }
bool is_dialogue_close(char32_t c) { return c == U'」' || c == U'』' || c == U'”'; }

// Occurrences of `word` that do not overlap, counted from the start.
qsizetype count_word(const QString& text, const QString& word) {
    qsizetype count = 0;
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + word.size())) ++count;
    return count;
}

qsizetype count_words(const QString& text, const QStringList& words) {
    qsizetype total = 0;
    for (const QString& word : words) total += count_word(text, word);
    return total;
}

// The characters of a piece that are not white space; a piece of none is dropped once trimmed.
qsizetype fingerprint_solid_count(const std::vector<char32_t>& points, size_t from, size_t to) {
    qsizetype count = 0;
    for (size_t i = from; i < to; ++i)
        if (!text::is_space(points[i])) ++count;
    return count;
}

// A ratio in percent, rounded to a whole number with halves to even.
QString fingerprint_percent(double part, double whole) { return text::round_half_even(part / whole * 100.0, 0); }

QString hook_type(const QString& ending) {
    if (text::trimmed_right(ending).endsWith(u'？') || text::trimmed_right(ending).endsWith(u'?'))
        return QStringLiteral("疑問式鉤子");
    for (const char16_t* turn : {u"卻", u"突然", u"竟然", u"沒想到", u"就在這時"})
        if (ending.contains(QString::fromUtf16(turn))) return QStringLiteral("突發轉折式鉤子");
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
    const QList<uint> ucs4 = text.toUcs4();
    const std::vector<char32_t> points(ucs4.cbegin(), ucs4.cend());
    const size_t size = points.size();
    const qsizetype compact = fingerprint_solid_count(points, 0, size);

    // Sentences: cut right after every sentence end.
    qsizetype sentences = 0;
    qsizetype short_sentences = 0;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && !is_sentence_end(points[i])) continue;
        const size_t end = i < size ? i + 1 : size;
        const qsizetype solid = fingerprint_solid_count(points, start, end);
        if (solid > 0) {
            ++sentences;
            if (solid <= 20) ++short_sentences;
        }
        start = end;
    }

    // Paragraphs: cut at every blank line, a line break, any white space and another line break;
    // the cut takes the longest such run.
    qsizetype paragraphs = 0;
    size_t last_from = 0;
    size_t last_to = 0;
    const auto paragraph = [&](size_t from, size_t to) {
        if (fingerprint_solid_count(points, from, to) == 0) return;
        ++paragraphs;
        last_from = from;
        last_to = to;
    };
    start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (points[i] != U'\n') continue;
        size_t last_break = 0;
        for (size_t j = i + 1; j < size && text::is_space(points[j]); ++j)
            if (points[j] == U'\n') last_break = j;
        if (last_break == 0) continue;
        paragraph(start, i);
        start = last_break + 1;
        i = last_break;
    }
    paragraph(start, size);

    qsizetype dialogue = 0;
    for (size_t i = 0; i < size; ++i) {
        if (!is_dialogue_open(points[i])) continue;
        size_t close = i + 1;
        while (close < size && !is_dialogue_close(points[close])) ++close;
        if (close == size) break;  // no closing mark follows: no later opening finds one either
        dialogue += static_cast<qsizetype>(close - i - 1);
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
    const qsizetype foreshadow_hits = count_words(text, FORESHADOW_WORDS);
    const qsizetype inner_hits = count_words(text, INNER_WORDS);
    const qsizetype action_hits = count_words(text, ACTION_WORDS);

    QString ending;
    if (paragraphs > 0) {
        ending = text::trimmed(QString::fromUcs4(points.data() + last_from, static_cast<qsizetype>(last_to - last_from)));
    } else {
        ending = text::right(text, 300);
    }
    const QString hook = hook_type(ending);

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

int OwnArticleAutoSyncEngine::sync_document(const NovelDocument& document, const QString& genre) const {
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
        if (entry == old) continue;
        entry.touch();
        entries[*mirror] = std::move(entry);
        ++count;
    }
    const qsizetype before = entries.size();
    entries.removeIf([&](const StyleReference& entry) {
        return entry.source_key.startsWith(book_prefix_) && !valid_keys.contains(entry.source_key);
    });
    count += static_cast<int>(before - entries.size());
    if (count > 0) repository_.save_all(entries);

    // Only the mirrors of the book's chapters as they are now are kept.
    QMutexLocker locker(&mirrors_->mutex);
    mirrors_->by_chapter = std::move(built);
    return count;
}
