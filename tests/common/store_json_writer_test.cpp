/*
 * Tests StoreJsonWriter against dump_json with the store's text options, which gives the expected
 * bytes. replay walks a parsed ordered_json and makes the matching writer calls. This lets one
 * document be written by both StoreJsonWriter and JsonTreeBuilder and compared byte for byte.
 * Further tests cover lone surrogates, the store file layout made by store_list_text, and
 * encoded_value, which reuses an already encoded piece.
 */
#include "app/common/store_json_writer.h"
#include "tests/common/qstring_printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Replays a parsed value as writer calls; texts go in as QStrings (the records' own texts) or as
// UTF-8, so that both of the writer's string paths are checked.
template <typename Out>
void replay(const ordered_json& v, Out& out, bool texts_as_qstring) {
    // text sends each string either through to_q, reaching the writer's QString overload, or as a
    // string_view for its UTF-8 overload. write is a generic lambda, so either overload can be
    // chosen.
    const auto text = [&](const std::string& s, auto write) {
        if (texts_as_qstring) write(to_q(s));
        else write(std::string_view(s));
    };
    switch (v.type()) {
    case ordered_json::value_t::object:
        out.begin_object();
        // ordered_json keeps keys in insertion order, so the writer receives them in the order the
        // document lists them.
        for (auto it = v.begin(); it != v.end(); ++it) {
            text(it.key(), [&](const auto& key) { out.key(key); });
            replay(it.value(), out, texts_as_qstring);
        }
        out.end_object();
        return;
    case ordered_json::value_t::array:
        out.begin_array();
        for (const ordered_json& item : v) replay(item, out, texts_as_qstring);
        out.end_array();
        return;
    case ordered_json::value_t::string:
        text(v.get_ref<const std::string&>(), [&](const auto& s) { out.value(s); });
        return;
    case ordered_json::value_t::number_integer:
    // Both integer kinds are written through qint64. The scalars document stays within qint64's
    // range.
    case ordered_json::value_t::number_unsigned: out.value(v.get<qint64>()); return;
    case ordered_json::value_t::number_float: out.value(v.get<double>()); return;
    case ordered_json::value_t::boolean: out.value(v.get<bool>()); return;
    // Any other kind, which is null in these documents, is written as null.
    default: out.null(); return;
    }
}

// Values whose spelling a hand-written encoder easily gets wrong: every short escape and other
// control characters, DEL and U+2028/U+2029 (kept as they are), non-BMP characters, CJK keys,
// reals that Python spells unlike C, nested empty containers, 64-bit integers.
const std::vector<std::pair<const char*, const char*>> DOCUMENTS = {
    {"escapes", R"(["\"\\/\b\f\n\r\t", "\u0000\u0001\u001f\u007f", "a\u2028b\u2029c", "😀𠀀", "中文「標題」", ""])"},
    {"unicode keys", R"({"中": 1, "😀": {"é": "x"}, "": [], "a\"b": {}, "\n": null})"},
    {"reals", R"([800.0, 1e-07, 0.1, -0.0, 1e16, 1e15, 100.46, 2.5e-300, 5e-324])"},
    {"nesting", R"({"a": {}, "b": [], "c": [[], {}, [1, [2, []]]], "d": {"e": {"f": {}}}})"},
    {"scalars", R"([true, false, null, 0, -1, 9223372036854775807, -9223372036854775808])"},
    {"top-level text", R"("x\ty")"},
    {"empty object", "{}"},
    {"empty list", "[]"},
};

TEST(StoreJsonWriter, WritesTheSameBytesAsTheStoreDump) {
    for (const auto& [name, document] : DOCUMENTS) {
        const ordered_json value = ordered_json::parse(document);
        // The expected text is computed once per document and shared by both writers and both
        // string paths.
        const std::string expected = dump_json(value, JsonTextOptions::store());
        for (const bool as_qstring : {true, false}) {
            SCOPED_TRACE(std::string(name) + (as_qstring ? " (QString)" : " (UTF-8)"));
            StoreJsonWriter writer;
            replay(value, writer, as_qstring);
            EXPECT_EQ(writer.take(), expected);
            JsonTreeBuilder builder;
            replay(value, builder, as_qstring);
            // The builder must rebuild a tree that dumps to the same bytes, so both kinds of
            // output are checked on every replay.
            EXPECT_EQ(dump_json(builder.take(), JsonTextOptions::store()), expected);
        }
    }
}

TEST(StoreJsonWriter, TextsAreEncodedAsTheTreeEncodesThem) {
    // Lone surrogates cannot be UTF-8: both paths write "?" for each, and pair only real pairs.
    const std::vector<QString> texts = {
        QString(QChar(0xD800)) + QStringLiteral("a"),
        QStringLiteral("a") + QChar(0xDC00),
        QString(QChar(0xD800)) + QString::fromUtf16(u"\U0001F600"),
        QString(QChar(0xDC00)) + QChar(0xD800),
        QStringLiteral("x") + QChar(0xD800),
        QStringLiteral("ß\u00ff\u0100\u07ff\u0800\uffff\ud7ff\ue000"),
        QStringLiteral("\x01\x1f\"\\\x7f"),
        QString(),
    };
    // Each text goes in as both a key and a value, so both encoders meet lone surrogates and
    // control characters. The null QString is included too.
    for (size_t i = 0; i < texts.size(); ++i) {
        const QString& text = texts[i];
        SCOPED_TRACE(i);
        StoreJsonWriter writer;
        JsonTreeBuilder builder;
        writer.begin_object();
        writer.key(text);
        writer.value(text);
        writer.end_object();
        builder.begin_object();
        builder.key(text);
        builder.value(text);
        builder.end_object();
        EXPECT_EQ(writer.take(), dump_json(builder.take(), JsonTextOptions::store()));
    }
}

// write_json is a template, so one record can be written to either writer through the same calls.
// value(tags) takes a whole QStringList.
struct Record {
    QString name;
    QStringList tags;
    template <typename Out>
    void write_json(Out& out) const {
        out.begin_object();
        out.key("name");
        out.value(name);
        out.key("tags");
        out.value(tags);
        out.end_object();
    }
};

TEST(StoreJsonWriter, StoreListTextIsTheStoreFileLayout) {
    const std::vector<Record> records = {{QStringLiteral("劍"), {QStringLiteral("武器"), QStringLiteral("古")}},
                                         {QStringLiteral("空"), {}}};
    // The expected layout uses a two-space indent and puts one element on each line. An empty list
    // stays [] on one line, and there is no final line feed.
    EXPECT_EQ(store_list_text(3, "items", records),
              "{\n  \"format_version\": 3,\n  \"items\": [\n    {\n      \"name\": \"劍\",\n      \"tags\": [\n"
              "        \"武器\",\n        \"古\"\n      ]\n    },\n    {\n      \"name\": \"空\",\n"
              "      \"tags\": []\n    }\n  ]\n}");
    EXPECT_EQ(store_list_text(1, "items", std::vector<Record>{}), "{\n  \"format_version\": 1,\n  \"items\": []\n}");
}

TEST(StoreJsonWriter, AnEncodedPieceOfAnEarlierTextIsTakenAsItIs) {
    const std::vector<Record> records = {{QStringLiteral("劍"), {QStringLiteral("武器")}}, {QStringLiteral("盾"), {}},
                                         {QStringLiteral("弓"), {QStringLiteral("遠")}}};
    StoreJsonWriter first;
    first.begin_array();
    std::vector<std::pair<size_t, size_t>> spans;
    for (const Record& record : records) {
        const size_t before = first.size();  // the separator and the indent come first
        record.write_json(first);
        spans.emplace_back(before, first.size());
    }
    first.end_array();
    const std::string text = first.take();
    // Each span began where the separator and indent were written. Moving its start to the
    // record's { leaves only the encoded record.
    for (auto& [start, end] : spans) start = text.find('{', start);
    // Records 0 and 2 again from the earlier text, record 1 encoded anew.
    StoreJsonWriter second;
    second.begin_array();
    second.encoded_value(std::string_view(text).substr(spans[0].first, spans[0].second - spans[0].first));
    records[1].write_json(second);
    second.encoded_value(std::string_view(text).substr(spans[2].first, spans[2].second - spans[2].first));
    second.end_array();
    // Equality means encoded_value places the separator and indent exactly as a freshly written
    // record would.
    EXPECT_EQ(second.take(), text);
}

}  // namespace
