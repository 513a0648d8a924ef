#include "app/chapters/novel_document.h"

#include "app/common/errors.h"
#include "app/common/text.h"

NovelDocument::NovelDocument(const QString& novel_title_, const QList<Chapter>& chapters_)
    : novel_title(novel_title_), chapters(chapters_) {}

ordered_json NovelDocument::to_dict() const {
    const QString title = text::trimmed(novel_title);
    ordered_json items = ordered_json::array();
    for (const Chapter& chapter : chapters) items.push_back(chapter.to_dict());
    ordered_json data = ordered_json::object();
    data["format_version"] = 1;
    data["novel_title"] = to_std(title.isEmpty() ? DEFAULT_TITLE : title);
    data["chapters"] = std::move(items);
    return data;
}

NovelDocument NovelDocument::from_dict(const ordered_json& data) {
    if (!data.is_object()) throw ValueError(QStringLiteral("小說資料格式不正確"));
    // format_version is not checked: any value, or none, is read the same way.
    QString title = json_text_field(data, "novel_title");
    if (title.isEmpty()) title = DEFAULT_TITLE;
    NovelDocument document(title);
    const auto found = data.find("chapters");
    if (found == data.end()) return document;
    if (!found->is_array()) throw ValueError(QStringLiteral("章節資料必須是清單"));
    document.chapters.reserve(found->size());
    for (const ordered_json& item : *found) document.chapters.append(Chapter::from_dict(item));
    return document;
}
