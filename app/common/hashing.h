#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

// Lower-case hex SHA-256 digest.
QString sha256_hex(const QByteArray& bytes);
QString sha256_hex(const QString& utf8_text);
// SHA-256 of a text and its summary as the analysis caches key a chapter: the text's UTF-8 bytes,
// "\n<summary>\n" and the summary's, so that an edit of either makes a new digest.
QString content_summary_digest(const QString& content, const QString& summary);
// SHA-256 of a file's bytes (RuntimeError with the cause when it cannot be read).
QString sha256_file_hex(const QString& path);

struct evp_md_ctx_st;

// SHA-256 of bytes that arrive piece by piece (e.g. as an archive member inflates).
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    // A hasher that has seen what `other` has seen so far: texts that begin alike are hashed from
    // the copy of their common beginning.
    Sha256Hasher(const Sha256Hasher& other);
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void add(QByteArrayView bytes);
    // Adds a file's bytes, read in pieces (RuntimeError with the cause when it cannot be read).
    void add_file(const QString& path);
    // The lower-case hex digest of everything added; the hasher is spent afterwards.
    QString hex();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};
