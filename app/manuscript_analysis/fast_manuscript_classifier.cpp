/*
 * Runs the model-free first stage over a manuscript. It collects the names the book already knows
 * from its character, world and map stores and its analysis memory into a catalog whose digest
 * guards the chapter cache. scan() reuses a cached chapter scan when the unit id and text digest
 * match and scans the other chapters afresh. It then merges the chapter candidates, folds titles,
 * shortened places and shortened link targets into their fuller forms, assigns each a status
 * against the catalog, sorts them, and writes the cache back. The catalog must be built, and any
 * failed store read raised, before the cache is read.
 */
#include "app/manuscript_analysis/fast_manuscript_classifier.h"

#include "app/books/book_paths.h"
#include "app/chapters/novel_document.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/hashing.h"
#include "app/common/json_text.h"
#include "app/common/text.h"
#include "app/import_export/import_proposal.h"
#include "app/manuscript_analysis/manuscript_semantic_pipeline.h"
#include "app/manuscript_analysis/narrative_context_resolver.h"
#include "app/manuscript_analysis/recognition_terms.h"
#include "app/map_editor/map_repository.h"
#include "app/recognition_templates/canonical_entity_registry.h"
#include "app/world/world_repository.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSet>

#include <algorithm>

namespace {

using namespace recognition_terms;


// Orders strings by code point, so sorted names, categories and digests do not depend on locale.
bool code_point_less(const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; }

// Ranks conflict 0, review 1, new 2, existing 3. Any other status ranks 4, after all of them.
int status_rank(const QString& status) {
    static const QStringList ORDER{QStringLiteral("conflict"), QStringLiteral("review"), QStringLiteral("new"),
                                   QStringLiteral("existing")};
    const qsizetype at = ORDER.indexOf(status);
    return at < 0 ? static_cast<int>(ORDER.size()) : static_cast<int>(at);
}

// Adds evidences in order, at most the merged limit, skipping a (chapter, excerpt) pair held already.
void append_evidences(ClassificationCandidate& target, const QList<ClassificationEvidence>& evidences) {
    // Evidences are taken in list order until the cap is reached. Earlier chapters' evidences
    // therefore win when the merged list fills up.
    for (const ClassificationEvidence& evidence : evidences) {
        if (target.evidences.size() >= ClassificationCandidate::MAX_MERGED_EVIDENCES) return;
        const bool held = std::any_of(target.evidences.begin(), target.evidences.end(), [&](const auto& e) {
            return e.chapter_title == evidence.chapter_title && e.excerpt == evidence.excerpt;
        });
        if (!held) target.evidences.append(evidence);
    }
}

// Occurrences add up. Confidence can only rise to HIGH and never falls. The absorbed evidences go
// after the target's own, under the same cap and duplicate check.
void absorb(ClassificationCandidate& target, const ClassificationCandidate& absorbed) {
    target.occurrences += absorbed.occurrences;
    if (absorbed.confidence == HIGH) target.confidence = HIGH;
    append_evidences(target, absorbed.evidences);
}

// Puts U+001F between the prefix and the ending, the same separator that joins source and relation
// inside the prefix.
QString suffix_key(const QString& prefix, const QString& suffix) { return prefix + QChar(0x1F) + suffix; }

}  // namespace

// A character whose name ends with one of these is treated as a titled form. fold_aliases folds it
// and never indexes it as a proper person.
const QStringList FastManuscriptClassifier::TITLE_SUFFIXES{
    QStringLiteral("隊長"), QStringLiteral("館長"), QStringLiteral("院長"), QStringLiteral("老師"),
    QStringLiteral("先生"), QStringLiteral("小姐"), QStringLiteral("大人"), QStringLiteral("前輩")};

// ---- Catalog

void StageOneCatalog::add(const QString& folded_name, const QString& category) {
    // The first add fixes the name's place in names_. Later adds only append a new category, and
    // repeated categories are ignored. Example: add("x", character) then add("x", location) leaves
    // one name with [character, location].
    auto found = categories_.find(folded_name);
    if (found == categories_.end()) {
        names_.append(folded_name);
        categories_.insert(folded_name, QStringList{category});
    } else if (!found->contains(category)) {
        found->append(category);
    }
}

void StageOneCatalog::finish() { scanner_ = TokenScanner(names_); }

QString StageOneCatalog::digest() const {
    // The JSON text is written here as the general writer spells it (", " and ": ", non-ASCII
    // kept): a tree of thousands of names would cost more than the whole rest of a warm scan.
    QStringList sorted = names_;
    // Sorting names and their categories makes the digest depend only on the content, not on the
    // order the stores were read.
    std::sort(sorted.begin(), sorted.end(), code_point_less);
    std::string text = "{";
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        if (i > 0) text += ", ";
        append_json_string(text, to_std(sorted.at(i)), false);
        text += ": [";
        QStringList categories = categories_.value(sorted.at(i));
        std::sort(categories.begin(), categories.end(), code_point_less);
        for (qsizetype k = 0; k < categories.size(); ++k) {
            if (k > 0) text += ", ";
            append_json_string(text, to_std(categories.at(k)), false);
        }
        text += "]";
    }
    text += "}";
    // scan() passes this digest to the cache read and write, which ties the cache to this catalog.
    return sha256_hex(QByteArray::fromStdString(text));
}

// ---- Construction and identifiers

FastManuscriptClassifier::FastManuscriptClassifier(const QString& project_root)
    : project_root_(resolved_path(project_root)),
      pipeline_(std::make_unique<ManuscriptSemanticPipeline>(project_root_)),
      memory_(project_root_) {}

// Defined out of line so that the unique_ptr to the forward-declared pipeline is destroyed where
// its type is complete.
FastManuscriptClassifier::~FastManuscriptClassifier() = default;

ManuscriptSemanticPipeline& FastManuscriptClassifier::pipeline() { return *pipeline_; }

QString FastManuscriptClassifier::chapter_digest(const QString& content, const QString& summary) {
    return content_summary_digest(content, summary);
}

// The position is 1-based in scan(). Example: the third chapter titled "Prologue" gets "3:"
// followed by the case-folded title. Moving a chapter therefore changes its id.
QString FastManuscriptClassifier::unit_id(int position, const QString& title) {
    return QString::number(position) + u':' + text::case_fold(title);
}

// Uses the same join and hash as the source_digest set by scan(), so a document can be compared
// with a stored result.
QString FastManuscriptClassifier::source_digest_for_document(const NovelDocument& document) {
    QStringList digests;
    for (const Chapter& chapter : document.chapters) digests.append(chapter_digest(chapter.content, chapter.summary));
    return sha256_hex(digests.join(u'|'));
}

QString FastManuscriptClassifier::source_identity(const QString& source_path, const QString& novel_title) {
    // Only the path is case-folded. The first 24 hex characters of the hash name the cache file.
    return sha256_hex(text::case_fold(source_path) + u'|' + novel_title).left(24);
}

QString FastManuscriptClassifier::cache_path(const QString& source_path, const QString& novel_title) const {
    return BookPaths(project_root_).manuscript_classification_cache_file(source_identity(source_path, novel_title));
}

StageOneCatalog FastManuscriptClassifier::build_catalog() const {
    const BookPaths paths(project_root_);
    StageOneCatalog catalog;
    for (const Character& character : CharacterRepository(paths.characters()).load_all()) {
        catalog.add(text::case_fold(character.name), CHARACTER);
        // Alias pieces are trimmed, and pieces shorter than 2 characters are not added.
        for (const QString& piece : NarrativeContextResolver::alias_tokens(character.alias)) {
            const QString token = text::trimmed(piece);
            if (text::length(token) >= 2) catalog.add(text::case_fold(token), CHARACTER);
        }
    }
    for (const WorldEntry& entry : WorldRepository(paths.world()).load_all())
        catalog.add(text::case_fold(entry.name), entry.category);
    for (const MapEntry& entry : MapRepository(paths.map()).load_all())
        catalog.add(text::case_fold(entry.name), entry.kind == MapEntry::FACTION ? ClassificationCandidate::FACTION : LOCATION);
    // The memory keeps its tokens unordered; sorted, they give every scan the same catalog order.
    const AuthorAnalysisMemory::CatalogEntries remembered = memory_.catalog_entries();
    QStringList tokens = remembered.keys();
    std::sort(tokens.begin(), tokens.end(), code_point_less);
    for (const QString& token : tokens) {
        QStringList categories = remembered.value(token).values();
        std::sort(categories.begin(), categories.end(), code_point_less);
        for (const QString& category : categories) catalog.add(token, category);
    }
    // Built last, so the scanner sees every name added above.
    catalog.finish();
    return catalog;
}

// ---- Scans

FastClassificationResult FastManuscriptClassifier::scan(const ImportProposal& import_proposal) {
    QElapsedTimer timer;
    timer.start();
    // The catalog's stores first: one that exists but cannot be read fails the scan here.
    const StageOneCatalog catalog = build_catalog();
    // The pipeline read the same stores when it was built; if they failed then, they read now, so
    // a pipeline built on fewer names is replaced before it classifies anything.
    if (!pipeline_->entity_recognizer().registry().read_errors().isEmpty()) {
        pipeline_ = std::make_unique<ManuscriptSemanticPipeline>(project_root_);
        const QStringList errors = pipeline_->entity_recognizer().registry().read_errors();
        // If the rebuilt pipeline still reports read errors, the scan stops with the first message
        // before the cache is read or written.
        if (!errors.isEmpty()) throw RuntimeError(errors.first());
    }
    const QString catalog_digest = catalog.digest();

    const NovelDocument& document = import_proposal.document;
    const QString path = cache_path(import_proposal.source_path, document.novel_title);
    FastClassificationCache cache = FastClassificationCache::read(path, catalog_digest, MAX_CACHE_BYTES);

    FastClassificationResult result;
    result.source_label = import_proposal.source_path;
    QStringList digests;
    std::vector<qsizetype> places;  // of each chapter's entry in the cache file, -1 when analysed
    places.reserve(static_cast<size_t>(document.chapters.size()));
    for (qsizetype i = 0; i < document.chapters.size(); ++i) {
        const Chapter& chapter = document.chapters.at(i);
        const QString unit = unit_id(static_cast<int>(i + 1), chapter.title);
        const QString digest = chapter_digest(chapter.content, chapter.summary);
        digests.append(digest);
        qsizetype place = -1;
        // On a hit, `place` is set to the entry's position in the cache file. On a miss it stays
        // -1 and the chapter is scanned below. Every chapter counts either as a cache hit or as an
        // analysed chapter.
        std::optional<ChapterScan> scan = cache.take(unit, digest, chapter, place);
        places.push_back(place);
        if (scan) {
            ++result.cache_hits;
        } else {
            scan = _scan_chapter(unit, chapter, digest, catalog);
            ++result.analyzed_chapters;
        }
        result.chapters.append(std::move(*scan));
    }
    result.source_digest = sha256_hex(digests.join(u'|'));
    // Merging and classification always rerun over all chapters, even when every chapter came from
    // the cache.
    result.candidates = merge_and_classify(result.chapters, catalog);

    // The cache is written on every scan, and the elapsed time includes the write.
    cache.write(path, catalog_digest, result.source_digest, document.chapters, result.chapters, places);
    result.elapsed_seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    return result;
}

QList<ClassificationCandidate> FastManuscriptClassifier::scan_chapter(const Chapter& chapter) {
    const StageOneCatalog catalog = build_catalog();
    const QString digest = chapter_digest(chapter.content, chapter.summary);
    // Scans a single chapter with its chapter_id as the unit id and puts it through the same merge
    // and classification as a full scan.
    return merge_and_classify({_scan_chapter(chapter.chapter_id, chapter, digest, catalog)}, catalog);
}

// ---- Merge, folding and statuses

QList<ClassificationCandidate> FastManuscriptClassifier::merge_and_classify(const QList<ChapterScan>& chapters,
                                                                            const StageOneCatalog& catalog) {
    QList<ClassificationCandidate> merged;
    // Keyed by the pair itself: a joined text would cost an allocation per chapter candidate.
    QHash<std::pair<QString, QString>, qsizetype> place;
    for (const ChapterScan& scan : chapters) {
        for (const ClassificationCandidate& candidate : scan.candidates) {
            const std::pair<QString, QString> key = candidate.key();
            const auto found = place.constFind(key);
            if (found == place.constEnd()) {
                place.insert(key, merged.size());
                ClassificationCandidate first = candidate;
                // The status is only a placeholder until the status pass below. Evidences are
                // cleared and re-added so that even the first chapter's list is deduplicated and
                // capped.
                first.status = QStringLiteral("review");
                first.evidences.clear();
                append_evidences(first, candidate.evidences);
                merged.append(std::move(first));
            } else {
                absorb(merged[*found], candidate);
            }
        }
    }
    // Folding runs before statuses, so folded-away aliases get no status of their own. The
    // occurrences they add count toward the two-occurrence rule.
    fold_aliases(merged, catalog);

    for (ClassificationCandidate& candidate : merged) {
        // Links are never matched against the catalog and always stay for review.
        if (candidate.category == ClassificationCandidate::LINK) {
            candidate.status = QStringLiteral("review");
            continue;
        }
        // Example: a name known as both character and location is a conflict. One known only as a
        // character and found as a character is existing; found as a location, it is a conflict.
        // An unknown name seen twice, or once with high confidence, is new. Otherwise it stays for
        // review.
        QSet<QString> known;
        for (const QString& category : catalog.categories(text::case_fold(candidate.name)))
            known.insert(_normalized_category(category));
        if (known.size() > 1)
            candidate.status = QStringLiteral("conflict");
        else if (known.contains(candidate.category))
            candidate.status = QStringLiteral("existing");
        else if (!known.isEmpty())
            candidate.status = QStringLiteral("conflict");
        else if (candidate.confidence == HIGH || candidate.occurrences >= 2)
            candidate.status = QStringLiteral("new");
        else
            candidate.status = QStringLiteral("review");
    }
    // Sorted by status rank, then category, then name, each compared by code point.
    std::stable_sort(merged.begin(), merged.end(), [](const ClassificationCandidate& a, const ClassificationCandidate& b) {
        const int ra = status_rank(a.status);
        const int rb = status_rank(b.status);
        if (ra != rb) return ra < rb;
        const int by_category = text::compare_code_points(a.category, b.category);
        if (by_category != 0) return by_category < 0;
        return text::compare_code_points(a.name, b.name) < 0;
    });
    return merged;
}

void FastManuscriptClassifier::fold_aliases(QList<ClassificationCandidate>& candidates, const StageOneCatalog& catalog) {
    // Removals are only flagged until the end, so indices stay valid through all three passes.
    std::vector<bool> removed(static_cast<size_t>(candidates.size()), false);

    // Titles: a titled person (林隊長) joins the one proper person with the same first character.
    QHash<QString, QList<qsizetype>> people_by_first;
    // Example: 林宇 and 林隊長 both appear. 林宇 is indexed under 林, so 林隊長 is absorbed into it. If 林青
    // also appears, there are two options and neither is folded.
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const ClassificationCandidate& c = candidates.at(i);
        const qsizetype length = text::length(c.name);
        if (c.category == CHARACTER && length >= 2 && length <= 4 && !ends_with_any(c.name, TITLE_SUFFIXES))
            people_by_first[text::left(c.name, 1)].append(i);
    }
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const ClassificationCandidate& c = candidates.at(i);
        if (c.category != CHARACTER || !ends_with_any(c.name, TITLE_SUFFIXES)) continue;
        const QList<qsizetype> options = people_by_first.value(text::left(c.name, 1));
        // Zero or several same-initial people leave the titled name standing.
        if (options.size() != 1) continue;
        absorb(candidates[options.front()], c);
        removed[static_cast<size_t>(i)] = true;
    }

    // Shortened places: a short unknown place joins the one longer place that ends with it. Every
    // place is indexed under its endings of up to 4 characters, the longest a short place may have.
    constexpr qsizetype SHORT_PLACE_CHARS = 4;
    QHash<QString, QList<qsizetype>> places_by_ending;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const ClassificationCandidate& c = candidates.at(i);
        if (c.category != LOCATION) continue;
        const qsizetype length = text::length(c.name);
        for (qsizetype n = 1; n <= std::min(length, SHORT_PLACE_CHARS); ++n)
            places_by_ending[text::right(c.name, n)].append(i);
    }
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const ClassificationCandidate& c = candidates.at(i);
        const qsizetype length = text::length(c.name);
        // Places the catalog knows, and places longer than 4 characters, are never folded.
        if (c.category != LOCATION || length > SHORT_PLACE_CHARS || catalog.contains(text::case_fold(c.name)))
            continue;
        qsizetype option = -1;
        int count = 0;
        // Example: 青石城 is indexed under 城, 石城 and 青石城. An unknown 石城 finds itself and 青石城 under
        // 石城; skipping itself and anything no longer leaves one option, so it is absorbed.
        for (const qsizetype j : places_by_ending.value(c.name)) {
            if (j == i || text::length(candidates.at(j).name) <= length) continue;
            option = j;
            ++count;
        }
        if (count != 1) continue;
        absorb(candidates[option], c);
        removed[static_cast<size_t>(i)] = true;
    }

    // Shortened link targets: a link joins the one link of the same source and relation whose
    // longer target ends with its target.
    struct ParsedLink {
        qsizetype index;
        QString prefix;  // source and relation
        QString target;
    };
    std::vector<ParsedLink> links;
    QHash<QString, QList<size_t>> links_by_ending;
    // Unlike places, every ending of the whole target is indexed. Links that fail to parse or have
    // an empty part are neither indexed nor folded.
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (candidates.at(i).category != ClassificationCandidate::LINK) continue;
        const auto parts = ClassificationCandidate::link_parts(candidates.at(i).name);
        if (!parts || parts->source.isEmpty() || parts->relation.isEmpty() || parts->target.isEmpty()) continue;
        ParsedLink link{i, parts->source + QChar(0x1F) + parts->relation, parts->target};
        const qsizetype length = text::length(link.target);
        for (qsizetype n = 1; n <= length; ++n)
            links_by_ending[suffix_key(link.prefix, text::right(link.target, n))].append(links.size());
        links.push_back(std::move(link));
    }
    for (const ParsedLink& link : links) {
        const qsizetype length = text::length(link.target);
        qsizetype option = -1;
        int count = 0;
        // Only links with the same source and relation share a key, and only a strictly longer
        // target counts as an option.
        for (const size_t k : links_by_ending.value(suffix_key(link.prefix, link.target))) {
            if (links[k].index == link.index || text::length(links[k].target) <= length) continue;
            option = links[k].index;
            ++count;
        }
        if (count != 1) continue;
        absorb(candidates[option], candidates.at(link.index));
        removed[static_cast<size_t>(link.index)] = true;
    }

    // Survivors keep their relative order.
    QList<ClassificationCandidate> kept;
    kept.reserve(candidates.size());
    for (qsizetype i = 0; i < candidates.size(); ++i)
        if (!removed[static_cast<size_t>(i)]) kept.append(std::move(candidates[i]));
    candidates = std::move(kept);
}
