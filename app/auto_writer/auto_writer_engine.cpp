#include "app/auto_writer/auto_writer_engine.h"

#include "app/chapters/novel_document.h"
#include "app/common/hashing.h"
#include "app/common/json_text.h"

QString AutoWriterEngine::document_hash(const NovelDocument& document) {
    return sha256_hex(dump_json_bytes(document.to_dict(), JsonTextOptions::canonical()));
}
