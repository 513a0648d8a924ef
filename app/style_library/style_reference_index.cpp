/*
 * Keeps, for the list of entries the page last read, the derived data that browsing needs and the
 * status counts. set_entries replaces the list and rebuilds the counts in one pass. It reuses an
 * entry's previous derived object when an entry of the same id yields equal search texts, and
 * makes a new one otherwise. filter walks the entries in list order, testing source type and
 * category before the costlier keyword. It folds an entry's texts only when a keyword search first
 * reaches it, and stores them in the shared derived object, so later searches and later reads of
 * an unchanged entry reuse them.
 */
#include "app/style_library/style_reference_index.h"

#include "app/common/text.h"

#include <QSet>

#include <algorithm>

void StyleReferenceIndex::set_entries(const QList<StyleReference>& entries) {
    entries_ = entries;
    std::vector<DerivedPointer> derived;
    derived.reserve(static_cast<size_t>(entries.size()));
    QHash<QString, DerivedPointer> by_id;
    by_id.reserve(entries.size());
    // The counts start again from zero, so they cover only the new list and never add up across
    // reads.
    counts_ = {};
    for (const StyleReference& entry : entries) {
        QStringList texts = entry.search_texts();
        // by_id_ still holds the previous read here; an id it does not know gives a null pointer,
        // so a new entry always gets fresh derived data.
        DerivedPointer known = by_id_.value(entry.reference_id);
        // Texts read from the same bytes share their data with the ones kept, so an unchanged
        // entry is recognised without comparing its characters.
        if (!known || known->texts != texts) {
            // A fresh object starts unfolded, so a changed entry's texts are folded again on its
            // next keyword search.
            auto made = std::make_shared<Derived>();
            made->article_length = text::length(entry.article_text);
            made->texts = std::move(texts);
            known = std::move(made);
        }
        by_id.insert(entry.reference_id, known);
        derived.push_back(known);

        ++counts_.total;
        if (entry.source_type == StyleReference::OWN_WORK) ++counts_.own_work;
        if (entry.source_type == StyleReference::EXTERNAL_AUTHOR) ++counts_.external_author;
        if (entry.enabled) ++counts_.enabled;
        counts_.article_characters += known->article_length;
    }
    // Swapping in the new map lets go of the derived data of entries the new list no longer has.
    derived_ = std::move(derived);
    by_id_ = std::move(by_id);
}

QList<qsizetype> StyleReferenceIndex::filter(const QString& keyword, const QString& source_type,
                                             const QString& category) const {
    // A keyword of only spaces folds to an empty needle, which skips the keyword test and keeps
    // every entry that passes the other two.
    const QString needle = text::case_fold(text::trimmed(keyword));
    QList<qsizetype> kept;
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        const StyleReference& entry = entries_[i];
        if (!source_type.isEmpty() && entry.source_type != source_type) continue;
        // The category must equal one style category or the genre exactly; no partial match is
        // made here.
        if (!category.isEmpty() && !entry.style_categories.contains(category) && entry.genre != category) continue;
        if (!needle.isEmpty()) {
            const Derived& derived = *derived_[static_cast<size_t>(i)];
            // The mutable fields let a const search store the folding once; because the object is
            // shared across reads, an unchanged entry stays folded after a reload.
            if (!derived.is_folded) {
                derived.folded.reserve(derived.texts.size());
                for (const QString& text : derived.texts) derived.folded.append(text::case_fold(text));
                derived.is_folded = true;
            }
            const bool found = std::any_of(derived.folded.cbegin(), derived.folded.cend(),
                                           [&](const QString& folded) { return folded.contains(needle); });
            if (!found) continue;
        }
        kept.append(i);
    }
    return kept;
}

QStringList StyleReferenceIndex::categories() const {
    QStringList listed;
    QSet<QString> seen;
    const auto add = [&](const QString& category) {
        // Empty genres and categories are left out, and the set keeps only the first place a name
        // appears.
        if (category.isEmpty() || seen.contains(category)) return;
        seen.insert(category);
        listed.append(category);
    };
    for (const StyleReference& entry : entries_) {
        for (const QString& category : entry.style_categories) add(category);
        add(entry.genre);
    }
    return listed;
}
