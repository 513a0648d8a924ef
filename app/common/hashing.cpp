/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, which owns the hashing state behind a
 * context that the Sha256Hasher holds and frees with EVP_MD_CTX_free. A hasher is set up for
 * SHA-256 on construction, fed by add or add_file, and finalized once by hex. The free functions
 * each build one hasher for a single buffer, text, file or text-and-summary pair. Every OpenSSL or
 * file failure becomes a RuntimeError.
 */
#include "app/common/hashing.h"

#include "app/common/errors.h"
#include "app/common/file_util.h"

#include <QFile>

#include <openssl/evp.h>

// OpenSSL's SHA-256 runs on the processor's SHA instructions where there are any: several times
// the speed of a portable implementation, which matters when backups hash tens of megabytes.

namespace {
// With 1 MiB pieces, a 2.5 MiB file is read as 1, 1 and 0.5 MiB, and a fourth read returning 0
// ends the loop.
constexpr qint64 FILE_CHUNK = 1 << 20;
}

void Sha256Hasher::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256Hasher::Sha256Hasher() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw RuntimeError(QStringLiteral("OpenSSL: SHA-256 is not available"));
}

Sha256Hasher::~Sha256Hasher() = default;

// Starts from a fresh context and copies the other's running state into it, so both hashers then
// go on separately.
Sha256Hasher::Sha256Hasher(const Sha256Hasher& other) : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_MD_CTX_copy_ex(context_.get(), other.context_.get()) != 1)
        throw RuntimeError(QStringLiteral("OpenSSL: SHA-256 copy failed"));
}

void Sha256Hasher::add(QByteArrayView bytes) {
    if (EVP_DigestUpdate(context_.get(), bytes.data(), static_cast<size_t>(bytes.size())) != 1)
        throw RuntimeError(QStringLiteral("OpenSSL: SHA-256 update failed"));
}

QString Sha256Hasher::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 fills 32 of the EVP_MAX_MD_SIZE bytes, which toHex turns into 64 lower-case
    // characters.
    if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1)
        throw RuntimeError(QStringLiteral("OpenSSL: SHA-256 final failed"));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

QString sha256_hex(const QByteArray& bytes) {
    Sha256Hasher hash;
    hash.add(bytes);
    return hash.hex();
}

QString sha256_hex(const QString& utf8_text) { return sha256_hex(utf8_text.toUtf8()); }

void Sha256Hasher::add_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw RuntimeError(file_error_text(file, path));
    QByteArray chunk(static_cast<qsizetype>(FILE_CHUNK), Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), FILE_CHUNK);
        if (n < 0) throw RuntimeError(file_error_text(file, path));
        if (n == 0) break;
        add(QByteArrayView(chunk.constData(), static_cast<qsizetype>(n)));
    }
}

QString sha256_file_hex(const QString& path) {
    Sha256Hasher hash;
    hash.add_file(path);
    return hash.hex();
}

QString content_summary_digest(const QString& content, const QString& summary) {
    Sha256Hasher hash;
    hash.add(content.toUtf8());
    // Because of the separator, content "a" with summary "b" hashes differently from content "ab"
    // with an empty summary.
    hash.add("\n<summary>\n");
    hash.add(summary.toUtf8());
    return hash.hex();
}
