/*
 * Looks up category labels, subtype labels and default subtypes in the fixed pair tables by a
 * linear scan; a key that is not in its table comes back unchanged.
 */
#include "app/recognition_templates/recognition_template_tables.h"

namespace {

template <size_t N>
QString looked_up(const std::array<TextPair, N>& table, const QString& key, const QString& fallback) {
    const QByteArray utf8 = key.toUtf8();
    // The key is compared as UTF-8 bytes against the string_view entries, so only an exact match
    // is found.
    const std::string_view wanted(utf8.constData(), static_cast<size_t>(utf8.size()));
    for (const auto& [from, to] : table)
        if (from == wanted) return QString::fromUtf8(to.data(), static_cast<qsizetype>(to.size()));
    return fallback;
}

}  // namespace

QString template_category_label(const QString& category) { return looked_up(CATEGORY_LABELS, category, category); }

QString template_subtype_label(const QString& subtype) { return looked_up(SUBTYPE_LABELS, subtype, subtype); }

QString template_default_subtype(const QString& category) { return looked_up(DEFAULT_SUBTYPES, category, category); }
