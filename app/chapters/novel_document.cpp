/*
 * Converts the whole manuscript to and from JSON. write_json streams the title and then each
 * chapter to any writer that offers begin_object, key, value and the array calls. to_dict runs
 * that same path through a JsonTreeBuilder. from_dict rebuilds a document from a parsed tree and
 * hands each chapter item to Chapter::from_dict.
 */
#include "app/chapters/novel_document.h"

#include "app/common/errors.h"
#include "app/common/store_json_writer.h"
#include "app/common/text.h"

NovelDocument::NovelDocument(const QString& novel_title_, const QList<Chapter>& chapters_)
    : novel_title(novel_title_), chapters(chapters_) {}

template <typename Out>
void NovelDocument::write_json(Out& out) const {
    // The title is trimmed only on output, so a title of "  " is written as DEFAULT_TITLE and an
    // empty title is never stored.
    const QString title = text::trimmed(novel_title);
    out.begin_object();
    out.key("format_version");
    out.value(1);
    out.key("novel_title");
    out.value(title.isEmpty() ? DEFAULT_TITLE : title);
    out.key("chapters");
    out.begin_array();
    for (const Chapter& chapter : chapters) chapter.write_json(out);
    out.end_array();
    out.end_object();
}

// The template body exists only in this file, so each writer type it is used with needs an
// explicit instantiation here.
template void NovelDocument::write_json(StoreJsonWriter&) const;
template void NovelDocument::write_json(JsonTreeBuilder&) const;

ordered_json NovelDocument::to_dict() const {
    JsonTreeBuilder out;
    write_json(out);
    return out.take();
}

NovelDocument NovelDocument::from_dict(const ordered_json& data) {
    // An array, string, number or null at the top is refused before any field is read.
    if (!data.is_object()) throw ValueError(QStringLiteral("小說資料格式不正確"));
    // format_version is not checked: any value, or none, is read the same way.
    QString title = json_text_field(data, "novel_title");
    // An empty title falls back to DEFAULT_TITLE, which mirrors what write_json stores for a blank
    // one.
    if (title.isEmpty()) title = DEFAULT_TITLE;
    NovelDocument document(title);
    const auto found = data.find("chapters");
    // A missing chapters key gives a titled document with no chapters, not an error.
    if (found == data.end()) return document;
    if (!found->is_array()) throw ValueError(QStringLiteral("章節資料必須是清單"));
    document.chapters.reserve(found->size());
    // The first chapter that fails aborts the whole read, so no partial document is ever returned.
    for (const ordered_json& item : *found) document.chapters.append(Chapter::from_dict(item));
    return document;
}
