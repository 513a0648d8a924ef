#include "app/manuscript_analysis/manuscript_analysis_engine.h"

#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/common/file_util.h"
#include "app/common/hashing.h"

#include <QFile>
#include <QFileInfo>

const ManuscriptAnalysisEngine::Depth& ManuscriptAnalysisEngine::depth(const QString& key) {
    for (const Depth& d : DEPTHS)
        if (d.key == key) return d;
    return DEPTHS[1];
}

QString ManuscriptAnalysisEngine::project_state_digest(const QString& project_root) {
    const BookPaths paths(project_root);
    Sha256Hasher hasher;
    for (const QString& name : DATA_FILES) {
        hasher.add(name.toUtf8());
        const QString path = paths.data_file(name);
        if (!QFileInfo::exists(path)) continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw RuntimeError(file_error_text(file, path));
        // In pieces, so that a large store is not held twice.
        while (!file.atEnd()) {
            const QByteArray piece = file.read(1 << 20);
            if (piece.isEmpty() && file.error() != QFileDevice::NoError) throw RuntimeError(file_error_text(file, path));
            hasher.add(piece);
        }
    }
    return hasher.hex();
}
