#pragma once
// Building and encoding JSON values that sit inside a larger one: for payloads of many small
// objects, where a key search per member and re-encoding the whole outer value cost the most.
// Defined in json_text.cpp, beside the writer they share.
#include "app/common/json_text.h"

#include <string>

// dump_json_into for a value that sits `level` containers deep in a larger text being written:
// its inner lines are indented for that depth.
void dump_json_into_at(std::string& out, const ordered_json& value, const JsonTextOptions& options, int level);

// An empty object with room for `members` members.
ordered_json json_object_with_room(size_t members);
// Appends a member that the object does not hold yet, without searching its keys: for an object
// built member by member under keys known to differ.
void append_json_member(ordered_json& object, std::string key, ordered_json value);
