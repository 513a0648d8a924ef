// The new-fact scan over fuzzed answers: the input, split at its first NUL byte, gives the names
// the canon knows (one per line, taken in turn as a character, an item and a place, and the whole
// part as the ability text) and the answer (both as UTF-8). Crashes, hangs and exceptions are
// faults, and so is a report that breaks its own rules: more candidates than allowed, a category
// not among the four, a name shorter than two characters, a generic word, one the canon knows for
// its category, one without evidence, a name reported twice in one category, or a scan
// that gives another report for the same answer the second time.
#include "app/common/text.h"
#include "app/novel_ai/context/canonical_lock_engine.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool known_in(const QSet<QString>& names, const QString& name) {
    const QString folded = text::case_fold(name);
    for (const QString& known : names)
        if (text::case_fold(known).contains(folded)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\0');
    const QString canon = QString::fromUtf8(split < 0 ? QByteArray() : input.left(split));
    const QString answer = QString::fromUtf8(split < 0 ? input : input.mid(split + 1));

    CanonicalLock lock;
    lock.ability_text = canon;
    const QStringList names = canon.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString name = text::trimmed(names[i]);
        if (name.isEmpty()) continue;
        (i % 3 == 0 ? lock.character_names : i % 3 == 1 ? lock.item_names : lock.location_names).insert(name);
    }

    const NewFactReport report = CanonicalLockEngine::scan_new_facts(answer, lock);
    if (report.candidates.size() > NewFactReport::MAX_CANDIDATES || report.checks.size() != 4) std::abort();
    QSet<QString> seen;
    for (const NewFactCandidate& candidate : report.candidates) {
        const QString& category = candidate.category;
        const QString& name = candidate.name;
        if (text::length(name) < 2 || CanonicalLockEngine::GENERIC_CANDIDATES.contains(name) || candidate.evidence.isEmpty())
            std::abort();
        if (category == CanonicalLockEngine::PERSON_CATEGORY) {
            if (known_in(lock.character_names, name)) std::abort();
        } else if (category == CanonicalLockEngine::ITEM_CATEGORY) {
            if (known_in(lock.item_names, name)) std::abort();
        } else if (category == CanonicalLockEngine::LOCATION_CATEGORY) {
            if (known_in(lock.location_names, name)) std::abort();
        } else if (category == CanonicalLockEngine::ABILITY_CATEGORY) {
            if (text::case_fold(lock.ability_text).contains(text::case_fold(name))) std::abort();
        } else {
            std::abort();
        }
        const QString key = category + QLatin1Char('\n') + name;
        if (seen.contains(key)) std::abort();
        seen.insert(key);
    }
    const NewFactReport again = CanonicalLockEngine::scan_new_facts(answer, lock);
    if (again.to_text() != report.to_text()) std::abort();
    return 0;
}
