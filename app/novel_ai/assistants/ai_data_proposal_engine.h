#pragma once
// The book-data guard of the AI writers that work from a preview: one digest over every data file
// of the book, so that any write into data/ between a preview and its apply makes the apply refuse.
#include <QString>
#include <QStringList>

class AIDataProposalEngine {
public:
    // SHA-256 (lower-case hex) fed, file by file in ascending order of name, with each data/*.json
    // file's UTF-8 name and then its bytes. Validates the book first (its ValueError propagates);
    // an unreadable data file raises RuntimeError with the cause.
    static QString data_hash(const QString& project_root);
    // The data files that data_hash reads, in its order (full paths).
    static QStringList data_files(const QString& project_root);
};
