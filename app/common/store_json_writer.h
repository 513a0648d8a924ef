#pragma once
// Writing a large store without building its JSON tree first. Building the tree of a store of
// thousands of records, encoding it and freeing it again takes most of the time of its save;
// StoreJsonWriter writes the text straight from the records' values instead, in the store layout
// (indent 2, "," and ": ", keys in the order given, non-ASCII kept, numbers as dump_json spells
// them): byte for byte what dump_json(tree, JsonTextOptions::store()) gives for the same calls.
//
// JsonTreeBuilder takes the same calls and builds that tree. A record describes its stored form
// once, as a template over the two (see write_json in the stores' records), so that its to_dict()
// and its fast save cannot drift apart.
#include "app/common/json_text.h"

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

class StoreJsonWriter {
public:
    // `expected_bytes`: room to reserve up front (say the size of the store's file last time).
    explicit StoreJsonWriter(size_t expected_bytes = 0);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next member of the open object.
    void key(std::string_view utf8);
    void key(const QString& text);
    void key(const char* utf8) { key(std::string_view(utf8)); }

    void value(const QString& text);
    void value(std::string_view utf8);
    void value(const char* utf8) { value(std::string_view(utf8)); }
    void value(qint64 number);
    void value(int number) { value(static_cast<qint64>(number)); }
    void value(double number);
    void value(bool flag);
    void null();
    // A list of texts.
    void value(const QStringList& texts);
    // A value that a writer encoded before at this same depth (a piece of an earlier text of the
    // same store), taken as it is: a large store rewrites its unchanged records without encoding them.
    void encoded_value(std::string_view encoded);

    // The length of the text written so far: where the next value begins, where the last one ended.
    size_t size() const { return out_.size(); }

    // The text written, once every container is closed; the writer is empty afterwards.
    std::string take();

private:
    // The separator, line break and indentation before a value or a key.
    void next_item();
    void newline_indent();
    void append_text(const QString& text);

    std::string out_;
    std::vector<bool> has_items_;  // one flag per open container: whether it holds an item yet
    bool after_key_ = false;
};

// The text of the usual store file, {"format_version": version, list_key: [records]}, each record
// written by its write_json.
template <typename Records>
std::string store_list_text(int format_version, std::string_view list_key, const Records& records,
                            size_t expected_bytes = 0) {
    StoreJsonWriter out(expected_bytes);
    out.begin_object();
    out.key("format_version");
    out.value(format_version);
    out.key(list_key);
    out.begin_array();
    for (const auto& record : records) record.write_json(out);
    out.end_array();
    out.end_object();
    return out.take();
}

class JsonTreeBuilder {
public:
    void begin_object() { open(ordered_json::object()); }
    void end_object() { open_.pop_back(); }
    void begin_array() { open(ordered_json::array()); }
    void end_array() { open_.pop_back(); }
    void key(std::string_view utf8) { key_.assign(utf8); }
    void key(const QString& text) { key_ = to_std(text); }
    void key(const char* utf8) { key_ = utf8; }

    void value(const QString& text) { put(to_std(text)); }
    void value(std::string_view utf8) { put(std::string(utf8)); }
    void value(const char* utf8) { put(std::string(utf8)); }
    void value(qint64 number) { put(number); }
    void value(int number) { put(static_cast<qint64>(number)); }
    void value(double number) { put(number); }
    void value(bool flag) { put(flag); }
    void null() { put(nullptr); }
    void value(const QStringList& texts);

    ordered_json take() { return std::move(root_); }

private:
    ordered_json* put(ordered_json&& value);
    void open(ordered_json&& container) { open_.push_back(put(std::move(container))); }

    ordered_json root_;
    std::vector<ordered_json*> open_;  // the containers being filled; a child is closed before its parent grows
    std::string key_;
};
