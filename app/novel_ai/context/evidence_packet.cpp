#include "app/novel_ai/context/evidence_packet.h"

#include "app/common/text.h"

#include <algorithm>

int EvidencePacket::compression_percent() const {
    if (f_.source_chars <= 0) return 0;
    // In floating point, as the figure has always been worked out: the status line stays the same.
    const double saved = 100.0 * (1.0 - double(f_.packet_chars) / double(f_.source_chars));
    return std::max(0, int(text::round_to(saved, 0)));
}

QString EvidencePacket::status_summary() const {
    const QString updated = f_.rebuilt_segments.isEmpty()
                                ? QStringLiteral("全部命中快取")
                                : QStringLiteral("更新 ") + f_.rebuilt_segments.join(QStringLiteral("、"));
    return QStringLiteral("證據包 ") + text::with_thousands(f_.packet_chars) + QStringLiteral(" 字｜來源縮減約 ") +
           QString::number(compression_percent()) + QStringLiteral("%｜") + updated;
}
