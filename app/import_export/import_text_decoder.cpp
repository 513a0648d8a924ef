#include "app/import_export/import_text_decoder.h"

#include "app/common/errors.h"

#include <QStringDecoder>

namespace {

// Stateless, so that a sequence cut off at the end of the file counts as an error too.
bool try_decode(QStringDecoder&& decoder, const QByteArray& bytes, QString& out) {
    if (!decoder.isValid()) return false;
    out = decoder.decode(bytes);
    return !decoder.hasError();
}

}  // namespace

QString decode_import_text(const QByteArray& bytes) {
    QString decoded;
    // The UTF-8 decoder drops one leading byte-order mark by itself.
    if (try_decode(QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless), bytes, decoded))
        return decoded;
    if (try_decode(QStringDecoder("Big5", QStringDecoder::Flag::Stateless), bytes, decoded)) return decoded;
    throw RuntimeError(QStringLiteral("無法辨識文字檔編碼，請轉存為 UTF-8"));
}
