#include "app/chapters/novel_json_reader.h"

#include "app/common/fast_json_reader.h"

namespace {

Chapter chapter(FastJsonReader& reader) {
    static const char* const FIELDS[] = {"title", "content", "summary", "notes", "chapter_id", "created_at", "updated_at"};
    constexpr int COUNT = 7;
    QString texts[COUNT];
    bool seen[COUNT] = {};
    reader.expect('{');
    reader.members([&](const QString& key) {
        for (int i = 0; i < COUNT; ++i) {
            if (key != QLatin1String(FIELDS[i])) continue;
            if (seen[i]) throw FastJsonGiveUp{};
            seen[i] = true;
            texts[i] = reader.text_or_null();
            return;
        }
        reader.skip_value(2);
    });
    try {
        return Chapter::from_texts(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6]);
    } catch (const std::exception&) {
        throw FastJsonGiveUp{};  // a blank title: the general path says so
    }
}

NovelDocument document(FastJsonReader& reader) {
    reader.skip_space();
    reader.expect('{');
    QString title;
    bool title_seen = false;
    bool chapters_seen = false;
    QList<Chapter> chapters;
    reader.members([&](const QString& key) {
        if (key == QLatin1String("novel_title")) {
            if (title_seen) throw FastJsonGiveUp{};
            title_seen = true;
            title = reader.text_or_null();
        } else if (key == QLatin1String("chapters")) {
            if (chapters_seen) throw FastJsonGiveUp{};
            chapters_seen = true;
            reader.elements([&] { chapters.append(chapter(reader)); });
        } else {
            reader.skip_value(1);
        }
    });
    reader.expect_end();
    NovelDocument novel(title.isEmpty() ? NovelDocument::DEFAULT_TITLE : title);
    novel.chapters = std::move(chapters);
    return novel;
}

}  // namespace

std::optional<NovelDocument> read_novel_json_fast(const QByteArray& bytes) {
    try {
        FastJsonReader reader(bytes.constData(), bytes.constData() + bytes.size());
        return document(reader);
    } catch (const FastJsonGiveUp&) {
        return std::nullopt;
    }
}
