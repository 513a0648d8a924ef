#include "app/style_library/own_work_style_analyzer.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/hashing.h"
#include "app/common/text.h"

#include <QDir>

namespace {

const QString OWN_WORK_BLOCK_SEPARATOR = QStringLiteral("\n\n");

}  // namespace

QString OwnWorkStyleAnalyzer::_sample_blocks(const QStringList& blocks, qsizetype limit) {
    const QString joined = blocks.join(OWN_WORK_BLOCK_SEPARATOR);
    if (text::length(joined) <= limit) return joined;
    const qsizetype budget = std::max<qsizetype>(1500, blocks.isEmpty() ? limit : limit / blocks.size());
    const qsizetype head = budget * 6 / 10;
    QStringList sampled;
    sampled.reserve(blocks.size());
    for (const QString& block : blocks) {
        const qsizetype size = text::length(block);
        if (size <= budget) {
            sampled << block;
            continue;
        }
        sampled << text::left(block, head) + QStringLiteral("\n（中段抽樣省略）\n") + text::right(block, budget - head);
    }
    return text::left(sampled.join(OWN_WORK_BLOCK_SEPARATOR), limit);
}

OwnWorkStyleAnalyzer::OwnWorkStyleAnalyzer(std::shared_ptr<NovelProvider> provider) : provider_(std::move(provider)) {}

OwnWorkSource OwnWorkStyleAnalyzer::prepare_source(const QString& project_root, const NovelDocument& document,
                                                   const QString& author, const QString& genre,
                                                   const QString& chapter_id) {
    const QString clean_author = text::trimmed(author);
    if (clean_author.isEmpty()) throw ValueError(QStringLiteral("請輸入作者名稱。"));
    QList<const Chapter*> chosen;
    for (const Chapter& chapter : document.chapters) {
        if (text::trimmed(chapter.content).isEmpty()) continue;
        if (!chapter_id.isEmpty() && chapter.chapter_id != chapter_id) continue;
        chosen << &chapter;
    }
    if (chosen.isEmpty()) throw ValueError(QStringLiteral("選擇的範圍沒有可分析的章節正文。"));

    QStringList blocks;
    QStringList ids;
    blocks.reserve(chosen.size());
    for (const Chapter* chapter : chosen) {
        blocks << QStringLiteral("【") + chapter->title + QStringLiteral("】\n") + text::trimmed(chapter->content);
        ids << chapter->chapter_id;
    }
    const QString whole = blocks.join(OWN_WORK_BLOCK_SEPARATOR);

    OwnWorkSource source;
    source.author = clean_author;
    source.genre = text::trimmed(genre);
    const bool one = chosen.size() == 1;
    source.scope_label = one ? chosen[0]->title : QStringLiteral("全書 %1 章").arg(chosen.size());
    source.book_title = one ? document.novel_title + QStringLiteral("｜") + chosen[0]->title : document.novel_title;
    // The same path form as the mirroring's book key, so one book keeps one fingerprint.
    const QString root_fingerprint =
        sha256_hex(text::case_fold(QDir::toNativeSeparators(resolved_path(project_root)))).left(16);
    source.source_key = sha256_hex(root_fingerprint + QLatin1Char('|') + ids.join(QLatin1Char(','))).left(24);
    source.source_digest = sha256_hex(whole);
    source.analysis_text = _sample_blocks(blocks, MAX_ANALYSIS_CHARS);
    source.excerpt = text::left(whole, MAX_EXCERPT_CHARS);
    source.chapter_count = int(chosen.size());
    source.character_count = text::length(whole);
    return source;
}
