#pragma once
// The evidence packet of one AI request: the compact, traceable digest of the book that its prompt
// carries, with the sizes that its status line reports. Immutable.
#include <QString>
#include <QStringList>

class EvidencePacket {
public:
    // (Every member has an initialiser so that a designated initialiser may name only some of them.)
    struct Fields {
        QString text{};
        // Characters of the compact JSON text of every segment payload loaded for the packet.
        qsizetype source_chars = 0;
        qsizetype packet_chars = 0;  // characters of `text`
        QStringList rebuilt_segments{};
        QStringList cached_segments{};

        bool operator==(const Fields& other) const = default;
    };

    explicit EvidencePacket(Fields fields) : f_(std::move(fields)) {}

    const QString& text() const { return f_.text; }
    qsizetype source_chars() const { return f_.source_chars; }
    qsizetype packet_chars() const { return f_.packet_chars; }
    const QStringList& rebuilt_segments() const { return f_.rebuilt_segments; }
    const QStringList& cached_segments() const { return f_.cached_segments; }
    const Fields& fields() const { return f_; }

    // 100 × (1 − packet / source), rounded half to even, never below 0; 0 without sources.
    int compression_percent() const;
    // "證據包 12,345 字｜來源縮減約 87%｜更新 chapter、event" (or "全部命中快取" when nothing was
    // rebuilt). The AI call log reads the character count back from its "證據包 … 字".
    QString status_summary() const;

    bool operator==(const EvidencePacket& other) const = default;

private:
    Fields f_;
};
