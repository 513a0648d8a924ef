#pragma once
#include <QString>
#include <nlohmann/json_fwd.hpp>

// 32 lower-case hex digits of a random UUID.
QString new_id();
// n lower-case hex digits taken from a random UUID (n <= 32).
QString random_hex(int n);

// The id for a stored record whose member `id_key` is missing or false (empty when it has an id):
// 32 lower-case hex digits of a name-based UUID made from the record's position in its list and its
// stored content. Every read of an unchanged file gives the record the same id, so a link made to
// it still holds after the next read, until a save writes the id into the file.
QString missing_record_id(qsizetype position, const nlohmann::ordered_json& record, const char* id_key);
