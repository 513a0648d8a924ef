/*
 * Reads novel.json bytes in a single pass with a JsonScanner, decoding the title and each
 * chapter's seven text fields directly. document reads the top object and calls chapter for each
 * item of the chapters array. Any step that meets input it does not handle throws JsonScanGiveUp.
 * read_novel_json_fast turns that into nullopt, leaving the file to the general parser.
 */
#include "app/chapters/novel_json_reader.h"

#include "app/common/json_scanner.h"

namespace {

Chapter chapter(JsonScanner& in) {
    // The fields are matched by index: texts[i] lines up with the argument order of
    // Chapter::from_texts below, so FIELDS, COUNT and that call must change together.
    static const char* const FIELDS[] = {"title", "content", "summary", "notes", "chapter_id", "created_at", "updated_at"};
    constexpr int COUNT = 7;
    QString texts[COUNT];
    bool seen[COUNT] = {};
    in.expect('{');
    in.members([&](const QString& key) {
        for (int i = 0; i < COUNT; ++i) {
            if (key != QLatin1String(FIELDS[i])) continue;
            // A repeated key gives up, so the general parser decides which of the values counts.
            if (seen[i]) throw JsonScanGiveUp{};
            seen[i] = true;
            texts[i] = in.text_or_null();
            return;
        }
        // Unknown chapter keys are skipped without being decoded.
        in.skip_value(2);
    });
    try {
        return Chapter::from_texts(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6]);
    } catch (const std::exception&) {
        throw JsonScanGiveUp{};  // a blank title: the general path says so
    }
}

NovelDocument document(JsonScanner& in) {
    in.skip_space();
    in.expect('{');
    QString title;
    bool title_seen = false;
    bool chapters_seen = false;
    QList<Chapter> chapters;
    in.members([&](const QString& key) {
        if (key == QLatin1String("novel_title")) {
            // As in a chapter, a second novel_title or chapters key hands the file to the general
            // path.
            if (title_seen) throw JsonScanGiveUp{};
            title_seen = true;
            title = in.text_or_null();
        } else if (key == QLatin1String("chapters")) {
            if (chapters_seen) throw JsonScanGiveUp{};
            chapters_seen = true;
            in.expect('[');
            in.items([&] { chapters.append(chapter(in)); });
        } else {
            in.skip_value(1);
        }
    });
    // Content after the top object gives up rather than being ignored.
    in.expect_end();
    // A missing, null or empty title becomes DEFAULT_TITLE, the same result that
    // NovelDocument::from_dict gives.
    NovelDocument document(title.isEmpty() ? NovelDocument::DEFAULT_TITLE : title);
    document.chapters = std::move(chapters);
    return document;
}

}  // namespace

std::optional<NovelDocument> read_novel_json_fast(const QByteArray& bytes) {
    try {
        JsonScanner in(bytes);
        return document(in);
    } catch (const JsonScanGiveUp&) {
        return std::nullopt;
    }
}
