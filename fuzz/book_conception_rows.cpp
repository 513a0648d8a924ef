// The five row parsers of a new book's conception over arbitrary text. Each must either refuse the
// text with one of its value errors or give rows that keep the rules: at most the kind's limit,
// every field present and trimmed, a name in the first field, no two names alike in any letter
// case. Crashes, hangs and other exceptions are faults.
#include "app/books/conception/book_conception_service.h"
#include "app/common/errors.h"
#include "app/common/text.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

namespace {

void check_field(const QString& value) {
    if (text::trimmed(value) != value) std::abort();
}

void check_rows(const QList<ConceptionRow>& rows, const QStringList& fields, int limit) {
    if (rows.size() > limit) std::abort();
    QSet<QString> names;
    for (const ConceptionRow& row : rows) {
        if (row.fields.size() != fields.size()) std::abort();
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (row.fields[i].first != fields[i]) std::abort();
            check_field(row.fields[i].second);
            if (i + 1 < fields.size() && (row.fields[i].second.contains(QLatin1Char('|')) ||
                                          row.fields[i].second.contains(QChar(0xFF5C))))
                std::abort();
        }
        if (row.name().isEmpty() || names.contains(text::case_fold(row.name()))) std::abort();
        names.insert(text::case_fold(row.name()));
    }
}

template <typename Parse>
void expect_rows_or_value_error(Parse parse) {
    try {
        parse();
    } catch (const ValueError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    using Service = BookConceptionService;
    expect_rows_or_value_error([&] {
        const QList<Character> characters = Service::parse_characters(input);
        if (characters.size() > Service::MAX_CHARACTERS) std::abort();
        QSet<QString> names;
        for (const Character& character : characters) {
            if (character.name.isEmpty() || names.contains(text::case_fold(character.name))) std::abort();
            names.insert(text::case_fold(character.name));
            for (const QString* field : {&character.role, &character.personality, &character.goals, &character.background,
                                         &character.relationships})
                check_field(*field);
        }
    });
    expect_rows_or_value_error([&] { check_rows(Service::parse_items(input), Service::ITEM_FIELDS, Service::MAX_WORLD_ITEMS); });
    expect_rows_or_value_error(
        [&] { check_rows(Service::parse_factions(input), Service::FACTION_FIELDS, Service::MAX_WORLD_ITEMS); });
    expect_rows_or_value_error(
        [&] { check_rows(Service::parse_locations(input), Service::LOCATION_FIELDS, Service::MAX_WORLD_ITEMS); });
    expect_rows_or_value_error(
        [&] { check_rows(Service::parse_outline(input), Service::OUTLINE_FIELDS, Service::MAX_OUTLINE_ITEMS); });
    return 0;
}
