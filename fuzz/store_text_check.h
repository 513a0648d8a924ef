#pragma once
// The check that the fuzzers of the store readers share: the store's text of what was read is the
// tree's own dump, byte for byte, and reads back as the same records.
#include "app/common/store_json_writer.h"

#include <QByteArray>

#include <cstdlib>

template <typename Records, typename ReadBack>
void check_store_text(int format_version, const char* list_key, const Records& records, ReadBack read_back) {
    const std::string text = store_list_text(format_version, list_key, records);
    ordered_json list = ordered_json::array();
    for (const auto& record : records) list.push_back(record.to_dict());
    const ordered_json data = {{"format_version", format_version}, {list_key, list}};
    if (text != dump_json(data, JsonTextOptions::store())) std::abort();
    if (read_back(QByteArray::fromStdString(text)) != records) std::abort();
}
