#pragma once
// What an import would bring into the book, kept by its caller until it is applied or replaced.
#include "app/chapters/novel_document.h"

#include <QString>
#include <QStringList>

struct ImportProposal {
    QString source_path;           // the resolved file path, or a description of the in-book source
    QString source_format;         // shown to the author, e.g. "TXT" or "Solvane JSON"
    NovelDocument document;        // the novel title and chapters read from the source
    QString target_document_hash;  // document_hash of the stored novel when the proposal was made
    QStringList warnings;          // notes for the author, in the order they arose
};
