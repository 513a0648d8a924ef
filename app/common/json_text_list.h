#pragma once
// Lists of texts in JSON records: written as arrays of strings, read leniently from a record that
// may have been damaged or written by hand.
#include "app/common/json_text.h"

#include <QStringList>

// The texts as a JSON array of strings.
ordered_json json_text_array(const QStringList& texts);
// The entries of a list member, each as Python's str() gives it and a null entry empty; a missing
// member, or one that is no list, gives none.
QStringList json_text_list_field(const ordered_json& object, const char* key);
