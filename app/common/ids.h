#pragma once
#include <QString>
#include <nlohmann/json_fwd.hpp>

// 32 lower-case hex digits of a random UUID.
QString new_id();
// n lower-case hex digits taken from a random UUID (n <= 32).
QString random_hex(int n);

// The id of a record that its file stores without one: 32 lower-case hex digits of a name-based
// UUID of the record's position in its list and its content. Every read of the same file gives the
// record the same id, so a link made to it keeps pointing at it until the file is saved with the id.
QString stable_record_id(qsizetype position, const nlohmann::ordered_json& record);
