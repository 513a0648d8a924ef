// The stage-1 cache reader on arbitrary file bytes: the bytes are written as the cache file of a
// two-chapter source of the small fuzzing book and the source is scanned. Crashes, hangs and any of
// these are faults: a scan that raises; a chapter taken from the cache whose digest is not the
// chapter's; hits and analysed chapters that do not add up to the chapters; a file after the scan
// that is not byte for byte the tree of the result as the store routine writes it (the scan may
// copy unchanged entries from the old file, or leave a file that holds that text already); a
// rewritten file that a second scan does not take whole from the cache.
#include "app/import_export/import_proposal.h"
#include "app/common/hashing.h"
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
    for (qsizetype i = 0; i < result.chapters.size(); ++i) {
        const Chapter& chapter = proposal.document.chapters.at(i);
        check(result.chapters.at(i).digest == FastManuscriptClassifier::chapter_digest(chapter.content, chapter.summary));
        check(result.chapters.at(i).unit_id == FastManuscriptClassifier::unit_id(int(i + 1), chapter.title));
    }
    ordered_json chapters = ordered_json::array();
    for (const ChapterScan& scan : result.chapters) chapters.push_back(scan.to_dict());
    const ordered_json expected{{"cache_version", FastManuscriptClassifier::CACHE_VERSION},
                                {"catalog_digest", to_std(classifier.build_catalog().digest())},
                                {"source_digest", to_std(result.source_digest)},
                                {"chapters", std::move(chapters)}};
    check(read_file_bytes(path) == QByteArray::fromStdString(dump_json(expected, JsonTextOptions::store()) + '\n'));
    check(classifier.scan(proposal).cache_hits == 2);
    return 0;
}
