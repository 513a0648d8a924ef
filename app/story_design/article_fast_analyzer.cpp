/*
 * Gathers the units to scan (the non-blank chapters of the open document, or the headed sections
 * of a decoded outside file) and runs one shared scan. That scan reuses each cached measurement
 * whose digest still matches and measures the rest. Each scan reads its cache file once, chosen by
 * mode and a 24-hex-digit identity, and rewrites it once with exactly the units of that scan. The
 * whole cache is ignored when its version or its known-names digest differs, and a single entry is
 * ignored when it does not read back or its digest differs.
 */
#include "app/story_design/article_fast_analyzer.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_document.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/hashing.h"
#include "app/common/json_store.h"
#include "app/common/text.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

// A cache file identity is the first 24 hex digits of the SHA-256 digest of its seed.
constexpr qsizetype ANALYZER_IDENTITY_DIGITS = 24;

const QString ANALYZER_READ_PREFIX = QStringLiteral("無法讀取外部文章：");

// Also true for an empty string, so an empty chapter or file counts as blank.
bool analyzer_blank(const QString& s) {
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return text::is_space(c.unicode()); });
}

QString analyzer_identity(const QString& seed) { return sha256_hex(seed).left(ANALYZER_IDENTITY_DIGITS); }

// Python's Path.suffix: from the last dot of the name, not for a name that begins with its only
// dot or ends with a dot.
QString analyzer_suffix(const QString& file_name) {
    // "notes.txt" gives ".txt" and "a.b.md" gives ".md"; ".txt" (dot at index 0), "notes." and
    // "notes" give nothing.
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == file_name.size() - 1) return QString();
    return file_name.mid(dot);
}

// Alias pieces are separated by runs of these characters and white space.
bool analyzer_alias_separator(QChar c) {
    return text::is_space(c.unicode()) || QStringView(u",，、/；;").contains(c);
}

// A run of separators counts as one, and leading or trailing separators give no empty piece: "A，、B
// / C" gives A, B, C.
QStringList analyzer_alias_pieces(const QString& alias) {
    QStringList pieces;
    QString piece;
    for (const QChar c : alias) {
        if (analyzer_alias_separator(c)) {
            if (!piece.isEmpty()) pieces.append(piece);
            piece.clear();
        } else {
            piece.append(c);
        }
    }
    if (!piece.isEmpty()) pieces.append(piece);
    return pieces;
}

// The digest of the known names a scan compares: their counts and the key sentences depend on them.
QString analyzer_names_digest(const QStringList& names) { return sha256_hex(names.join(QLatin1Char('\n'))); }

// The cache of one mode and identity, as entries by unit id; no entries when the file is missing,
// over the byte limit, unreadable, not JSON, not an object, of another version, or measured with
// other known names (a character added or renamed since would otherwise be missing from every
// unchanged chapter's counts).
QHash<QString, ordered_json> analyzer_cached_units(const QString& path, const QString& names_digest) {
    std::optional<ordered_json> data;
    // Any exception from the read counts as no cache, so a damaged cache file never stops a scan,
    // and the scan then rewrites the file.
    try {
        data = read_json_file(path, {ArticleFastAnalyzer::MAX_CACHE_BYTES, false});
    } catch (const std::exception&) {
        return {};
    }
    QHash<QString, ordered_json> entries;
    if (!data || !data->is_object()) return entries;
    const auto version = data->find("cache_version");
    // The version is compared as a number, so a stored 2 or 2.0 both match CACHE_VERSION.
    if (version == data->end() || !version->is_number() || version->get<double>() != ArticleFastAnalyzer::CACHE_VERSION)
        return entries;
    if (json_text_field(*data, "known_names_digest") != names_digest) return entries;
    const auto units = data->find("units");
    if (units == data->end() || !units->is_array()) return entries;
    // Non-object entries are skipped. Of two entries with the same unit_id, the later one wins,
    // because QHash::insert replaces the earlier one.
    for (ordered_json& entry : *units) {
        if (!entry.is_object()) continue;
        const QString id = json_text_field(entry, "unit_id");
        entries.insert(id, std::move(entry));
    }
    return entries;
}

// The cached result of a unit when its entry has exactly this digest and reads back whole.
std::optional<UnitAnalysis> analyzer_cache_hit(const QHash<QString, ordered_json>& entries, const ArticleUnit& unit,
                                               const QString& digest) {
    const auto it = entries.constFind(unit.unit_id());
    if (it == entries.cend()) return std::nullopt;
    try {
        // from_dict throws ValueError on a damaged field. An entry that reads back but has another
        // digest stands for a changed unit.
        UnitAnalysis cached = UnitAnalysis::from_dict(*it);
        if (cached.digest != digest) return std::nullopt;
        // The digest covers only the text and summary, so the id and title come from the current
        // unit: a renamed chapter keeps its cached measurements but shows its new title.
        cached.unit_id = unit.unit_id();
        cached.title = unit.title();
        return cached;
    } catch (const ValueError&) {
        // An entry that cannot be read back is measured again, as a changed unit would be.
        return std::nullopt;
    }
}

}  // namespace

ArticleFastAnalyzer::ArticleFastAnalyzer(const QString& project_root) : project_root(resolved_path(project_root)) {}

QStringList ArticleFastAnalyzer::known_names() const {
    std::optional<ordered_json> data;
    try {
        data = read_json_file(BookPaths(project_root).characters());
    } catch (const std::exception&) {
        return {};
    }
    if (!data || !data->is_array()) return {};
    QStringList names;
    QSet<QString> seen;
    // A name or alias seen before is skipped, so an alias equal to another character's name
    // appears once, at its first position.
    const auto add = [&](const QString& name) {
        if (seen.contains(name)) return;
        seen.insert(name);
        names.append(name);
    };
    for (const ordered_json& entry : *data) {
        if (!entry.is_object()) continue;
        // Names are trimmed and kept at any length; alias pieces shorter than 2 code points are
        // dropped.
        const QString name = text::trimmed(json_text_or_empty(entry, "name"));
        if (!name.isEmpty()) add(name);
        for (const QString& piece : analyzer_alias_pieces(json_text_or_empty(entry, "alias"))) {
            if (text::length(piece) >= 2) add(piece);
        }
    }
    // The stable sort puts the longest names first and keeps file order among names of equal
    // length; this is the order in which measure_unit receives them.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return text::length(a) > text::length(b); });
    return names;
}

ArticleFastAnalysis ArticleFastAnalyzer::analyze_document(const NovelDocument& document,
                                                          const QString& chapter_id) const {
    std::vector<ArticleUnit> units;
    for (const Chapter& chapter : document.chapters) {
        // Blank chapters are skipped before the chapter_id filter, so asking for a blank chapter
        // throws the same "nothing to analyse" error as an empty book.
        if (analyzer_blank(chapter.content)) continue;
        if (!chapter_id.isEmpty() && chapter.chapter_id != chapter_id) continue;
        units.emplace_back(chapter.chapter_id, chapter.title, chapter.content, text::trimmed(chapter.summary));
    }
    if (units.empty()) throw ValueError(QStringLiteral("選擇的範圍沒有可分析的章節正文。"));
    // The identity separates caches by book folder (case-folded), novel title and scope, so a
    // whole-book scan and a one-chapter scan never share a cache file.
    const QString identity = analyzer_identity(text::case_fold(project_root) + QLatin1Char('|') +
                                               document.novel_title + QLatin1Char('|') +
                                               (chapter_id.isEmpty() ? QStringLiteral("all") : chapter_id));
    // A single-chapter scan is labelled with that chapter's title, and a whole-book scan with the
    // novel title and the unit count.
    const QString label = !chapter_id.isEmpty()
                              ? units.front().title()
                              : document.novel_title + QStringLiteral("｜全書 ") + QString::number(units.size()) +
                                    QStringLiteral(" 章");
    return scan(ArticleFastAnalysis::OWN, identity, label, units, known_names());
}

ArticleFastAnalysis ArticleFastAnalyzer::analyze_external_file(const QString& file_path) const {
    const QString path = resolved_path(file_path);
    const QFileInfo info(path);
    // The suffix is case-folded, so ".TXT" and ".Md" pass.
    const QString suffix = text::case_fold(analyzer_suffix(info.fileName()));
    if (suffix != QLatin1String(".md") && suffix != QLatin1String(".txt"))
        throw ValueError(QStringLiteral("外部快速分析目前支援 TXT 與 Markdown 檔案。"));
    // The file is read whole: a larger one is refused before any of it is read.
    const QString too_large = ANALYZER_READ_PREFIX + QStringLiteral("檔案超過 20 MB 安全限制");
    // A path that is not a file skips this check and is left to read_file_bytes. The limit passed
    // there still refuses, with the same message, a file that grew between this check and the
    // read.
    if (info.isFile() && info.size() > MAX_EXTERNAL_FILE_BYTES) throw ValueError(too_large);
    QByteArray bytes;
    try {
        bytes = read_file_bytes(path, MAX_EXTERNAL_FILE_BYTES);
    } catch (const StoreTooLargeError&) {
        throw ValueError(too_large);
    } catch (const RuntimeError& error) {
        throw ValueError(ANALYZER_READ_PREFIX + error.message());
    }
    const QString decoded = decode_external_text(bytes);
    // The raw bytes are released before the scan; only the decoded text is kept.
    bytes.clear();
    if (analyzer_blank(decoded)) throw ValueError(QStringLiteral("選擇的外部文章沒有可分析文字。"));
    // Outside articles are never compared with the book's characters.
    return scan(ArticleFastAnalysis::EXTERNAL, analyzer_identity(text::case_fold(path)), info.fileName(),
                split_sections(decoded), QStringList());
}

ArticleFastAnalysis ArticleFastAnalyzer::scan(const QString& mode, const QString& identity, const QString& label,
                                              const std::vector<ArticleUnit>& units, const QStringList& names) const {
    QElapsedTimer clock;
    clock.start();
    const QString cache_path = BookPaths(project_root).article_analysis_cache_file(mode, identity);
    const QString names_digest = analyzer_names_digest(names);
    const QHash<QString, ordered_json> cached = analyzer_cached_units(cache_path, names_digest);

    ArticleFastAnalysis result;
    result.source_mode = mode;
    result.source_label = label;
    result.units.reserve(static_cast<qsizetype>(units.size()));
    QStringList digests;
    digests.reserve(static_cast<qsizetype>(units.size()));
    const bool own = mode == ArticleFastAnalysis::OWN;
    // Every unit's digest is collected, on a hit or a miss, so source_digest covers the whole
    // scanned range in order.
    for (const ArticleUnit& unit : units) {
        const QString digest = unit_digest(unit);
        digests.append(digest);
        if (std::optional<UnitAnalysis> hit = analyzer_cache_hit(cached, unit, digest)) {
            result.units.append(std::move(*hit));
            ++result.cache_hits;
        } else {
            result.units.append(measure_unit(unit, names, own, digest));
            ++result.analyzed_units;
        }
    }
    // Joined with "|" in unit order, so reordering, adding or changing any unit changes this
    // digest.
    result.source_digest = sha256_hex(digests.join(QLatin1Char('|')));

    // Rewritten on every scan, with exactly this scan's units.
    ordered_json stored_units = ordered_json::array();
    // Cache hits are written back too: the units kept by this scan keep their entries, and units
    // no longer scanned drop out.
    for (const UnitAnalysis& unit : result.units) stored_units.push_back(unit.to_dict());
    const ordered_json cache{
        {"cache_version", CACHE_VERSION},
        {"source_mode", to_std(mode)},
        {"source_label", to_std(label)},
        {"source_digest", to_std(result.source_digest)},
        {"known_names_digest", to_std(names_digest)},
        {"units", std::move(stored_units)},
    };
    // If write_json_file throws, the scan returns nothing, because the warnings and the timing are
    // set only after this call.
    write_json_file(cache_path, cache);

    if (!own) {
        result.warnings = {
            QStringLiteral("快取未保存外部文章全文，只保存字數、句長與重複句等衍生結果。"),
            QStringLiteral("若要收入風格參考庫，仍需另外預覽並人工確認來源與授權。"),
        };
    }
    // The elapsed time covers reading the cache, measuring the units and writing the cache.
    result.elapsed_seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return result;
}
