/*
 * Keeps API keys with the Windows data protection functions. protect encodes the secret as UTF-8,
 * protects it with CryptProtectData with dialogs forbidden, and returns Base64 text. unprotect
 * trims the text, decodes it with decode_base64_strict, passes it to CryptUnprotectData and
 * decodes the result as strict UTF-8. On other systems is_available is false and both calls throw
 * SecretStoreError for any non-empty input. decode_base64_strict is built on every system.
 */
#include "app/novel_ai/secret_store.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/novel_ai/provider_support.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincrypt.h>
#endif

namespace {

#ifdef Q_OS_WIN
// Releases a buffer the data protection functions allocated, whichever way the caller leaves.
struct LocalBuffer {
    // LocalFree runs when the holder leaves scope, including when a SecretStoreError is thrown; a
    // null pointer is skipped.
    void* pointer = nullptr;
    ~LocalBuffer() {
        if (pointer) LocalFree(pointer);
    }
};
#endif

}  // namespace

std::optional<QByteArray> WindowsSecretStore::decode_base64_strict(const QString& text) {
    // Standard Base64 always comes in groups of four characters: "QUJD" passes here, "QUJ" is
    // refused.
    if (text.size() % 4 != 0) return std::nullopt;
    qsizetype fill = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        const bool alphabet = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                              u == '+' || u == '/';
        // Once a '=' is seen, any later character other than '=' is refused, so fill can only
        // close the text: "QQ==" passes, "Q=Q=" fails.
        if (u == '=') {
            ++fill;
        } else if (!alphabet || fill > 0) {
            return std::nullopt;  // outside the alphabet, or data after a fill character
        }
    }
    // At most two fill characters can close a group, so "Q===" is refused.
    if (fill > 2) return std::nullopt;
    // Qt's decoder, told to abort on errors, still checks whatever the loop above does not.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded;
}

#ifdef Q_OS_WIN

bool WindowsSecretStore::is_available() const { return true; }

QString WindowsSecretStore::protect(const QString& secret) const {
    if (secret.isEmpty()) return QString();
    QByteArray bytes = secret.toUtf8();
    DATA_BLOB input;
    input.cbData = static_cast<DWORD>(bytes.size());
    input.pbData = reinterpret_cast<BYTE*>(bytes.data());
    DATA_BLOB output;
    output.cbData = 0;
    output.pbData = nullptr;
    // DESCRIPTION is stored inside the protected value; no extra entropy and no prompt structure
    // are passed, and UI_FORBIDDEN keeps the system from showing a dialog.
    const BOOL ok = CryptProtectData(&input, reinterpret_cast<LPCWSTR>(DESCRIPTION.utf16()), nullptr, nullptr,
                                     nullptr, UI_FORBIDDEN, &output);
    // The buffer is wrapped before `ok` is tested, so it is freed on both paths.
    LocalBuffer output_buffer{output.pbData};
    if (!ok) throw SecretStoreError(QStringLiteral("API Key 加密失敗，未寫入設定。"));
    const QByteArray protected_bytes(reinterpret_cast<const char*>(output.pbData), static_cast<qsizetype>(output.cbData));
    return QString::fromLatin1(protected_bytes.toBase64());
}

QString WindowsSecretStore::unprotect(const QString& protected_value) const {
    const QString value = text::trimmed(protected_value);
    // Empty or whitespace-only text means no key was saved.
    if (value.isEmpty()) return QString();
    std::optional<QByteArray> bytes = decode_base64_strict(value);
    if (!bytes) throw SecretStoreError(QStringLiteral("已保存的 API Key 格式損壞。"));
    DATA_BLOB input;
    input.cbData = static_cast<DWORD>(bytes->size());
    input.pbData = reinterpret_cast<BYTE*>(bytes->data());
    DATA_BLOB output;
    output.cbData = 0;
    output.pbData = nullptr;
    LPWSTR description = nullptr;
    const BOOL ok =
        CryptUnprotectData(&input, &description, nullptr, nullptr, nullptr, UI_FORBIDDEN, &output);
    // The description is requested only so that its buffer can be freed.
    LocalBuffer description_buffer{description};
    LocalBuffer output_buffer{output.pbData};
    if (!ok) throw SecretStoreError(QStringLiteral("無法讀取已保存的 API Key。"));
    const QByteArray plain(reinterpret_cast<const char*>(output.pbData), static_cast<qsizetype>(output.cbData));
    try {
        return provider_support::decode_utf8(plain);
    } catch (const ValueError&) {
        // Each failure has its own message: Base64 that does not decode, data the system refuses,
        // and decrypted bytes that are not UTF-8.
        throw SecretStoreError(QStringLiteral("已保存的 API Key 內容損壞。"));
    }
}

#else

bool WindowsSecretStore::is_available() const { return false; }

QString WindowsSecretStore::protect(const QString& secret) const {
    // An empty secret still gives empty text, so clearing a key works on every system.
    if (secret.isEmpty()) return QString();
    throw SecretStoreError(QStringLiteral("這個系統不支援 Windows 加密保存。"));
}

QString WindowsSecretStore::unprotect(const QString& protected_value) const {
    if (text::trimmed(protected_value).isEmpty()) return QString();
    throw SecretStoreError(QStringLiteral("這個系統不支援 Windows 加密讀取。"));
}

#endif
