#pragma once
// What the foreshadow and outline trackers share: their rule for reading a chapter reference that
// the author wrote, and their way of cutting a planned text into search tokens.
#include "app/chapters/novel_document.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A chapter of the novel with its 1-based position.
struct TrackerChapter {
    int position = 0;
    const Chapter* chapter = nullptr;
};

// The chapters of one document by id and by title (the first chapter of each), for resolving many
// references without walking the chapter list for each. Holds pointers into the document, which
// must outlive it unchanged.
class TrackerChapterIndex {
public:
    explicit TrackerChapterIndex(const NovelDocument& document);

    const NovelDocument& document() const { return document_; }
    int chapter_count() const { return int(document_.chapters.size()); }
    // The 1-based position of the first chapter with this id or this title, or 0.
    int first_by_id(const QString& id) const { return by_id_.value(id); }
    int first_by_title(const QString& title) const { return by_title_.value(title); }

private:
    const NovelDocument& document_;
    QHash<QString, int> by_id_;
    QHash<QString, int> by_title_;
};

// The chapter a tracker reference names. The reference is trimmed; an empty one names nothing.
// Then, in this order: the first chapter whose id or title equals it; the chapter at the position
// given by its first run of decimal digits of any script, when that number is a position (an
// out-of-range number, however long, only goes on to the next step; Chinese numerals are not
// numbers here); the first chapter whose title contains it or is contained in it (exact,
// case-sensitive); else nothing.
std::optional<TrackerChapter> resolve_tracker_chapter_reference(const TrackerChapterIndex& chapters,
                                                                const QString& reference);

// The search tokens of planned texts, in order of first occurrence: each text is cut at runs of
// white space and of the separators ，。！？、；：,.!?;:（）()【】[]「」『』/\| ; the parts of 2 to 20
// characters that are not generic words are kept, without repeats.
QStringList tracker_tokens(const QStringList& texts, const QStringList& generic_words);
// The same cut for a caller that keeps its own list of repeats: appends to `parts` the parts of the
// text of 2 to 20 characters, in order, repeats and generic words included.
void tracker_token_parts(const QString& text, std::vector<QStringView>& parts);

// Whether the text, trimmed, is not empty.
bool is_non_blank(const QString& text);
