#pragma once
#include <QString>

struct NovelDocument;

class AutoWriterEngine {
public:
    // The guard of chapter drafts and imports: lower-case hex SHA-256 of the document's to_dict()
    // as canonical JSON (sorted keys, "," and ":", non-ASCII kept) in UTF-8. Reads nothing from
    // disk and never fails. A title that differs only by surrounding blanks hashes the same.
    static QString document_hash(const NovelDocument& document);
};
