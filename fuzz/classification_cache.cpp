// The stage-1 cache reader on arbitrary file bytes: the bytes are read as each chapter's record,
// then written as the cache file of a two-chapter source of the small fuzzing book and the source
// is scanned. Crashes, hangs and any of these are faults: a scan that raises; a result other than
// the one a scan without a cache gives (a chapter taken from a record that does not belong to
// it); hits and analysed chapters that do not add up to the chapters; a file after the scan other
// than the one a scan without a cache writes; a rewritten file that a second scan does not take
// whole from the cache.
#include "app/import_export/import_proposal.h"
#include "app/common/json_store.h"
#include "app/manuscript_analysis/fast_manuscript_classifier.h"
#include "fuzz/recognition_book.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FastManuscriptClassifier classifier(fuzz_recognition_book());
    static const ImportProposal proposal = [] {
        ImportProposal p;
        p.source_path = QStringLiteral("目前新書文章");
        p.document = NovelDocument(QStringLiteral("測試"),
                                   {Chapter(QStringLiteral("第一章"), QStringLiteral("林凡擊敗了一頭赤焰狼，收服一隻小白。")),
                                    Chapter(QStringLiteral("第二章"), QStringLiteral("蘇雪加入天星盟。"))});
        return p;
    }();
    const QString path = classifier.cache_path(proposal.source_path, proposal.document.novel_title);
    static const std::pair<FastClassificationResult, QByteArray> cold = [&] {
        QFile::remove(path);
        FastClassificationResult result = classifier.scan(proposal);
        return std::make_pair(std::move(result), read_file_bytes(path));
    }();
    // The same bytes as one chapter's record: read back or refused, never a crash. A whole file's
    // digest keeps mutated files from reaching the records, so they are fed here directly.
    for (qsizetype i = 0; i < cold.first.chapters.size(); ++i) {
        const ChapterScan& scan = cold.first.chapters.at(i);
        FastClassificationCache::decode(QByteArrayView(data, qsizetype(size)), scan.unit_id, scan.digest,
                                        proposal.document.chapters.at(i));
    }
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    check(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    file.close();

    FastClassificationResult result;
    try {
        result = classifier.scan(proposal);
    } catch (...) {
        std::abort();
    }
    check(result.cache_hits + result.analyzed_chapters == 2);
    check(result.chapters == cold.first.chapters);
    check(result.candidates == cold.first.candidates);
    check(result.source_digest == cold.first.source_digest);
    check(read_file_bytes(path) == cold.second);
    check(classifier.scan(proposal).cache_hits == 2);
    return 0;
}
