// The novel check's manuscript checks and its closest-name search on fuzzed texts. The bytes are
// read as UTF-16 (so lone surrogates and supplementary characters come through) and cut at U+0001:
// the novel title, then title, content and summary of up to four chapters (a blank title becomes
// "章"), written to novel.json of a scratch book that run() then reads; the same pieces also serve
// as a value and its candidates for the closest different name. Crashes, hangs, more issues than
// the cap, unknown severities, chapter ids that are no chapter's, check names other than the fixed
// ones, and a closest name that is not one of the candidates are faults.
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/common/errors.h"
#include "app/novel_debug/novel_debugger.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QString text_at(const QStringList& parts, int i) { return i < parts.size() ? parts[i] : QString(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir folder;
    static const BookPaths paths(folder.path());
    static const bool made = QDir().mkpath(paths.data_dir());
    (void)made;
    static NovelDebugger debugger(folder.path());

    const QString input(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    const QStringList parts = input.split(QChar(1));
    NovelDocument document(text_at(parts, 0));
    QSet<QString> chapter_ids = {QString()};
    for (int k = 0; k < 4 && 1 + k * 3 < parts.size(); ++k) {
        const QString id = QStringLiteral("c%1").arg(k % 3);  // chapters 1 and 4 share an id
        chapter_ids.insert(id);
        QString title = text_at(parts, 1 + k * 3);
        try {
            document.chapters.append(Chapter(title, text_at(parts, 2 + k * 3), text_at(parts, 3 + k * 3), {}, id));
        } catch (const ValueError&) {
            document.chapters.append(Chapter(QStringLiteral("章"), text_at(parts, 2 + k * 3), {}, {}, id));
        }
    }
    NovelRepository(paths.novel()).save(document);

    const DebugReport report = debugger.run();
    static const QSet<QString> SEVERITIES = {NovelIssue::ERROR, NovelIssue::WARNING, NovelIssue::INFO};
    if (report.issues.size() > DebugReport::MAX_ISSUES) std::abort();
    for (const NovelIssue& issue : report.issues) {
        if (!SEVERITIES.contains(issue.severity()) || !chapter_ids.contains(issue.chapter_id())) std::abort();
        if (issue.message().isEmpty() || issue.category().isEmpty()) std::abort();
    }
    static const QStringList CHECKS = report.checks;
    if (report.checks != CHECKS) std::abort();
    (void)report.as_text();

    const QString value = text_at(parts, 0);
    const QStringList candidates = parts.mid(1);
    const QString closest = NovelDebugger::closest_different_name(value, candidates);
    if (!closest.isEmpty() && !candidates.contains(closest)) std::abort();
    return 0;
}
