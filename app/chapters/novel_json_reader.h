#pragma once
// A one-pass reader of novel.json for the common case: well-formed JSON whose novel title and
// chapter texts are strings (or null). It decodes the UTF-8 straight into the document's strings
// instead of building the general JSON tree first, which on a long book is most of the time taken
// to open it.
#include "app/chapters/novel_document.h"

#include <QByteArray>
#include <optional>

// The novel that NovelDocument::from_dict(parse_json(bytes)) gives, or nullopt for anything this
// reader leaves to that general path: every malformed or invalid file (whose exact message only the
// general path gives), a byte-order mark, values of other kinds in the novel's own fields, a key
// that repeats, numbers other than plain integers, very deep nesting.
std::optional<NovelDocument> read_novel_json_fast(const QByteArray& bytes);
