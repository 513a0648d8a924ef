#pragma once
#include "app/common/json_text.h"

#include <QString>

// 32 lower-case hex digits of a random UUID.
QString new_id();
// n lower-case hex digits taken from a random UUID (n <= 32).
QString random_hex(int n);

// The id of a stored record that carries none: 32 lower-case hex digits derived from the record's
// position in its list and its content (canonical JSON), so that every read of the same file gives
// the record the same id, and a link made to it keeps pointing at it, until the file is saved
// with the id.
QString derived_record_id(qsizetype position, const ordered_json& record);
