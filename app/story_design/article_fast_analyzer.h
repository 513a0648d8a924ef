#pragma once
// The fast article analysis: a scan by rules alone (no model call) of the open book's chapters, or
// of an outside TXT or Markdown article. Each unit's measurements are cached under the book's
// hidden folder by a SHA-256 digest of the unit's text (and summary), so that a second scan
// measures only what changed. The cache holds derived values only, never an outside article's text.
// The file also records a digest of the known character names it was measured with: when the
// book's characters change, every unit is measured again, since its name counts and key sentences
// depend on them.
//
// The scan runs on the GUI thread while the author waits; it keeps no state between scans apart
// from its cache files, which it reads once and writes once per scan (write to a hidden temporary
// file beside the target, then rename over it).
#include "app/story_design/article_fast_analysis.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

struct NovelDocument;

class ArticleFastAnalyzer {
public:
    static constexpr int CACHE_VERSION = 2;
    // The decodings tried for an outside file, in order: UTF-8 with a leading byte-order mark
    // dropped, UTF-8, code page 950 (Microsoft's table), Big5.
    static inline const QStringList SUPPORTED_ENCODINGS{QStringLiteral("utf-8-sig"), QStringLiteral("utf-8"),
                                                        QStringLiteral("cp950"), QStringLiteral("big5")};
    // An outside file larger than this is refused before a byte of it is read.
    static constexpr qint64 MAX_EXTERNAL_FILE_BYTES = 20'000'000;
    // A cache file larger than this counts as no cache (it is not read). A cache holds counts,
    // titles, summaries and a few short sentences per unit: a few kilobytes per chapter, so a
    // 500-chapter book needs a few megabytes.
    static constexpr qint64 MAX_CACHE_BYTES = 20'000'000;

    // `project_root` is the book folder (resolved to an absolute path). Touches nothing on disk.
    explicit ArticleFastAnalyzer(const QString& project_root);

    // Scans the document's chapters whose content is not blank, or only `chapter_id` when one is
    // given. ValueError "選擇的範圍沒有可分析的章節正文。" when none is left; RuntimeError with the
    // cause when the cache cannot be written (the previous cache file then stays as it was).
    ArticleFastAnalysis analyze_document(const NovelDocument& document, const QString& chapter_id = QString()) const;
    // Scans an outside .txt or .md file (suffix in any case). ValueError on a wrong suffix, a file
    // over MAX_EXTERNAL_FILE_BYTES or one that cannot be read, an encoding that no decoding takes,
    // or blank text; RuntimeError when the cache cannot be written.
    ArticleFastAnalysis analyze_external_file(const QString& file_path) const;

    // The book's known character names (names, and aliases of at least 2 characters), longest
    // first, names of equal length in order of first appearance in the file. A missing or damaged
    // character file gives none.
    QStringList known_names() const;

    // ---- The rules, public for the tests and the fuzz target.
    // Decodes an outside file's bytes with SUPPORTED_ENCODINGS and reads every line end as a line
    // feed. ValueError "無法辨識外部文章編碼，請另存為 UTF-8 後再試。" when none accepts them.
    static QString decode_external_text(const QByteArray& bytes);
    // The sections of an outside text, split at its headings ("第…章/回/節/卷" lines and "#" to
    // "###" Markdown headings); text before the first heading is dropped; a text without
    // headings is one unit "section-1" titled "全文".
    static std::vector<ArticleUnit> split_sections(const QString& text);
    // SHA-256 hex of the unit's text as stored, "\n<summary>\n" and its summary.
    static QString unit_digest(const ArticleUnit& unit);
    // Measures one unit; `known_names` as known_names() gives them; key sentences only when asked.
    // `digest` is the unit's digest when the caller has it already (else computed here).
    static UnitAnalysis measure_unit(const ArticleUnit& unit, const QStringList& known_names, bool key_sentences,
                                     const QString& digest = QString());

    // The book folder, absolute.
    const QString project_root;

private:
    ArticleFastAnalysis scan(const QString& mode, const QString& identity, const QString& label,
                             const std::vector<ArticleUnit>& units, const QStringList& names) const;
};
