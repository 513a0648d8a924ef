#pragma once
#include <QByteArray>
#include <QString>

// Decodes the bytes of an imported text file: strict UTF-8 (one leading byte-order mark dropped),
// else Windows code page 950 (Big5). Raises RuntimeError "無法辨識文字檔編碼，請轉存為 UTF-8"
// when neither decodes the bytes without error.
QString decode_import_text(const QByteArray& bytes);
