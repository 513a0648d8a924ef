#pragma once
// Where a remembered API key is kept: protected for the current Windows user, stored as Base64
// text in the settings. The provider manager takes the store as a dependency, so a test can plug
// in a store of its own.
#include <QByteArray>
#include <QString>

#include <optional>

class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual bool is_available() const = 0;
    // The secret protected, as Base64 text; an empty secret gives empty text.
    // Raises SecretStoreError.
    virtual QString protect(const QString& secret) const = 0;
    // The secret back from protect()'s text (trimmed first); empty text gives empty text.
    // Raises SecretStoreError.
    virtual QString unprotect(const QString& protected_value) const = 0;
};

// The Windows data protection functions (CryptProtectData / CryptUnprotectData), bound to the
// current Windows user. On every other system it reports itself unavailable, so keys there come
// from the environment or are typed in for the run.
class WindowsSecretStore : public SecretStore {
public:
    // Stored inside every protected value.
    static inline const QString DESCRIPTION = QStringLiteral("Solvane Novel API Key");
    // CRYPTPROTECT_UI_FORBIDDEN: the system must never show a dialog.
    static constexpr unsigned long UI_FORBIDDEN = 1;

    bool is_available() const override;
    QString protect(const QString& secret) const override;
    QString unprotect(const QString& protected_value) const override;

    // Strict standard Base64: only the alphabet, a length that is a multiple of 4 and correct
    // closing fill characters; nullopt otherwise.
    static std::optional<QByteArray> decode_base64_strict(const QString& text);
};
