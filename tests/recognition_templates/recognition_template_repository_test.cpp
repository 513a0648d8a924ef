/*
 * Tests RecognitionTemplate's field normalisation and checks, and RecognitionTemplateRepository's
 * reading and saving of the book's recognition_templates.json. Templates are built from JSON
 * through from_dict or from a Fields struct, and the repository round-trips them through a fixed
 * pretty-printed layout. The fixture points a repository at a temporary book and lists the data
 * folder afterwards, so a temporary file left by a save would show up.
 */
#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/recognition_templates/recognition_template_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/recognition_templates/template_files.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

RecognitionTemplate from_json(const char* json) { return RecognitionTemplate::from_dict(ordered_json::parse(json)); }

class RecognitionTemplateRepositoryTest : public ::testing::Test {
protected:
    TempFolder book;
    QString path = BookPaths(book.path()).recognition_templates();
    RecognitionTemplateRepository repository{path};

    void write(const QByteArray& bytes) const { testenv::write_file(path, bytes); }
    QByteArray bytes() const { return testenv::read_file(path); }
    // Lists hidden files too, sorted by name, so any side file a save leaves behind appears in the
    // list.
    QStringList data_folder() const {
        return QDir(BookPaths(book.path()).data_dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

}  // namespace

TEST(RecognitionTemplateTest, NormalisesEveryField) {
    // Text fields are trimmed, and category, subtype, layer and status are lower-cased. An alias
    // string splits at separators and drops the repeated 甲. Suffix lists keep strings, and numbers
    // as text, but drop blanks, repeats, null and false. A number or object where a list belongs
    // gives an empty list. Priority 72.9 truncates to 72.
    const RecognitionTemplate row = from_json(R"({
        "category": "  ITEM ", "subtype": " Treasure", "name": "  青雲劍 ",
        "aliases": "甲、乙,丙，甲", "suffixes": [" 劍 ", "", "劍", 7, null, false],
        "action_terms": 5, "context_terms": {"a": 1}, "blocked_terms": [],
        "layer": " Genre ", "genre": " 修仙 ", "status": "Approved", "source": " 作者 ",
        "priority": 72.9, "template_id": " t1 ", "unknown_key": "ignored"})");
    EXPECT_EQ(row.category(), "item");
    EXPECT_EQ(row.subtype(), "treasure");
    EXPECT_EQ(row.name(), "青雲劍");
    EXPECT_EQ(row.aliases(), QStringList({"甲", "乙", "丙"}));
    EXPECT_EQ(row.suffixes(), QStringList({"劍", "7"}));
    EXPECT_TRUE(row.action_terms().isEmpty());
    EXPECT_TRUE(row.context_terms().isEmpty());
    EXPECT_EQ(row.layer(), "genre");
    EXPECT_EQ(row.genre(), "修仙");
    EXPECT_EQ(row.status(), "approved");
    EXPECT_TRUE(row.is_approved());
    EXPECT_EQ(row.source(), "作者");
    EXPECT_EQ(row.priority(), 72);
    EXPECT_EQ(row.template_id(), "t1");

    // Missing or null fields take defaults: layer book, status approved, priority 50, and a
    // generated 32-hex id unless from_dict is given one.
    const RecognitionTemplate defaults = from_json(R"({"category": "Straße", "layer": null})");
    EXPECT_EQ(defaults.category(), "strasse");  // full case folding
    EXPECT_EQ(defaults.layer(), "book");
    EXPECT_EQ(defaults.status(), "approved");
    EXPECT_EQ(defaults.priority(), 50);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(defaults.template_id()).hasMatch());
    EXPECT_EQ(RecognitionTemplate::from_dict(ordered_json{{"category", "x"}}, "given").template_id(), "given");
}

TEST(RecognitionTemplateTest, PriorityConversions) {
    const std::pair<const char*, int> cases[] = {
        {"150", 100}, {"-3", 0}, {"72.9", 72}, {"\"80\"", 80}, {"\" ８０ \"", 80}, {"true", 1}, {"-0.5", 0}};
    for (const auto& [value, expected] : cases) {
        const auto row = RecognitionTemplate::from_dict(
            ordered_json::parse(std::string(R"({"category": "item", "priority": )") + value + "}"));
        EXPECT_EQ(row.priority(), expected) << value;
    }
    for (const char* value : {"\"high\"", "\"72.9\"", "null", "[]"}) {
        EXPECT_THROW(RecognitionTemplate::from_dict(
                         ordered_json::parse(std::string(R"({"category": "item", "priority": )") + value + "}")),
                     ValueError)
            << value;
    }
}

TEST(RecognitionTemplateTest, CutsCountCodePointsAndListsKeepTheirFirstHundredEntries) {
    const QString emoji = QString::fromUtf8("😀");
    RecognitionTemplate::Fields fields;
    // Limits count code points, not UTF-16 units. Each emoji is two units but counts once, so
    // category keeps 50 emoji and name keeps 200. Lists keep their first 100 entries; a too-long
    // suffix is cut and a blank one dropped.
    fields.category = emoji.repeated(60);
    fields.name = emoji.repeated(250);
    for (int i = 0; i < 150; ++i) fields.aliases << QStringLiteral("a%1").arg(i);
    fields.suffixes = {emoji.repeated(201), " "};
    fields.template_id = QString("i").repeated(120);
    const RecognitionTemplate row(fields);
    EXPECT_EQ(row.category(), emoji.repeated(50));
    EXPECT_EQ(row.name(), emoji.repeated(200));
    EXPECT_EQ(row.aliases().size(), 100);
    EXPECT_EQ(row.aliases().last(), "a99");
    EXPECT_EQ(row.suffixes(), QStringList({emoji.repeated(200)}));
    EXPECT_EQ(row.template_id(), QString("i").repeated(100));

    // What a cut or a fold leaves reads back unchanged: a blank at the cut is trimmed, a key is
    // folded (ß becomes ss) before it is cut.
    RecognitionTemplate::Fields edges;
    // Thirty ß fold to sixty s before the cut to 50. For the name, 199 甲, a space and 乙 make 201
    // code points; the cut to 200 ends on the space, which is then trimmed.
    edges.category = QString("ß").repeated(30);
    edges.name = QString("甲").repeated(199) + " 乙";
    const RecognitionTemplate edge(edges);
    EXPECT_EQ(edge.category(), QString("s").repeated(50));
    EXPECT_EQ(edge.name(), QString("甲").repeated(199));
    EXPECT_EQ(RecognitionTemplate::from_dict(edge.to_dict()), edge);
}

TEST(RecognitionTemplateTest, ChecksRunInOrderWithTheirMessages) {
    // Category is checked before layer, and layer before status, so each message names the first
    // failing field. A blank or non-string category counts as missing. An empty layer is refused,
    // unlike a null one, and a non-object root is a format error.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"category": "  ", "layer": "custom"})", "識別範本必須指定類型。"},
        {R"({"category": 0})", "識別範本必須指定類型。"},
        {R"({"category": "x", "layer": "custom", "status": "done"})", "不支援的識別範本層級。"},
        {R"({"category": "x", "layer": ""})", "不支援的識別範本層級。"},
        {R"({"category": "x", "status": "done"})", "不支援的識別範本核准狀態。"},
        {R"(["category"])", "識別範本格式不正確。"},
    };
    for (const auto& [json, message] : cases)
        EXPECT_EQ(message_of<ValueError>([&] { from_json(json); }), QString::fromUtf8(message)) << json;
}

TEST(RecognitionTemplateTest, TokensAreTheNameThenTheAliasesWithoutRepeats) {
    // The name's repeat among the aliases is dropped; without a name, the aliases alone are the
    // tokens.
    EXPECT_EQ(from_json(R"({"category": "item", "name": "青雲劍", "aliases": ["青雲", "青雲劍"]})").tokens(),
              QStringList({"青雲劍", "青雲"}));
    EXPECT_EQ(from_json(R"({"category": "item", "aliases": ["青雲"]})").tokens(), QStringList({"青雲"}));
}

TEST_F(RecognitionTemplateRepositoryTest, SavesTheExactFileAndReadsItBack) {
    EXPECT_TRUE(repository.load_all().isEmpty());  // a missing file
    RecognitionTemplate::Fields sword;
    sword.category = "item";
    sword.name = "青雲劍";
    sword.aliases = {"青雲"};
    sword.source = "作者 \"引號\"";
    sword.priority = 90;
    sword.template_id = "t1";
    RecognitionTemplate::Fields hint;
    hint.category = "monster";
    hint.suffixes = {"獸", "😀"};
    hint.layer = "genre";
    hint.status = "pending";
    hint.template_id = "t2";
    const QList<RecognitionTemplate> rows = {RecognitionTemplate(sword), RecognitionTemplate(hint)};
    repository.save_all(rows);
    // The saved layout: two-space indent, every field in a fixed order with defaults filled in,
    // non-ASCII text written as is, quotes escaped, and a final newline.
    const QByteArray expected =
        "{\n"
        "  \"format_version\": 1,\n"
        "  \"templates\": [\n"
        "    {\n"
        "      \"category\": \"item\",\n"
        "      \"subtype\": \"\",\n"
        "      \"name\": \"青雲劍\",\n"
        "      \"aliases\": [\n"
        "        \"青雲\"\n"
        "      ],\n"
        "      \"suffixes\": [],\n"
        "      \"action_terms\": [],\n"
        "      \"context_terms\": [],\n"
        "      \"blocked_terms\": [],\n"
        "      \"layer\": \"book\",\n"
        "      \"genre\": \"\",\n"
        "      \"status\": \"approved\",\n"
        "      \"source\": \"作者 \\\"引號\\\"\",\n"
        "      \"priority\": 90,\n"
        "      \"template_id\": \"t1\"\n"
        "    },\n"
        "    {\n"
        "      \"category\": \"monster\",\n"
        "      \"subtype\": \"\",\n"
        "      \"name\": \"\",\n"
        "      \"aliases\": [],\n"
        "      \"suffixes\": [\n"
        "        \"獸\",\n"
        "        \"😀\"\n"
        "      ],\n"
        "      \"action_terms\": [],\n"
        "      \"context_terms\": [],\n"
        "      \"blocked_terms\": [],\n"
        "      \"layer\": \"genre\",\n"
        "      \"genre\": \"\",\n"
        "      \"status\": \"pending\",\n"
        "      \"source\": \"\",\n"
        "      \"priority\": 50,\n"
        "      \"template_id\": \"t2\"\n"
        "    }\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(bytes(), expected);
    EXPECT_EQ(repository.load_all(), rows);
    EXPECT_EQ(data_folder(), QStringList({"recognition_templates.json"}));  // no temporary file left
}

TEST_F(RecognitionTemplateRepositoryTest, ReadsABareListAndKeepsDerivedIdsStableAcrossReads) {
    // Row 0 has no id, row 1 an empty one and row 3 a blank one, and each gets a derived 32-hex
    // id. Rows 0 and 1 have identical content yet different ids, because their position in the
    // list enters the derivation. Reading again gives the same ids.
    write(R"([{"category": "item", "name": "甲"}, {"category": "item", "name": "甲", "template_id": ""},
              {"category": "item", "template_id": "kept"}, {"category": "item", "template_id": " \u3000"}])");
    const QList<RecognitionTemplate> first = repository.load_all();
    ASSERT_EQ(first.size(), 4);
    EXPECT_EQ(first[2].template_id(), "kept");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(first[3].template_id()).hasMatch());
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(first[0].template_id()).hasMatch());
    EXPECT_NE(first[0].template_id(), first[1].template_id());  // the place in the list counts
    EXPECT_EQ(repository.load_all(), first);

    // An object with format_version 7 and no templates key loads as an empty list.
    write(R"({"format_version": 7})");
    EXPECT_TRUE(repository.load_all().isEmpty());
}

TEST_F(RecognitionTemplateRepositoryTest, RefusesBadFilesWholeAndTouchesNothing) {
    testenv::expect_bad_files_refused(path, template_files::refused(), [&] { repository.load_all(); });
}

TEST_F(RecognitionTemplateRepositoryTest, LimitsAreInclusive) {
    // Both limits are inclusive. 2000 rows load, and so does a file of exactly 2,000,000 bytes:
    // spaces are inserted after the first byte to grow a one-row file to the byte limit.
    write(template_files::file_of(2000));
    EXPECT_EQ(repository.load_all().size(), 2000);
    QByteArray padded = template_files::file_of(1);
    padded.insert(1, QByteArray(2'000'000 - padded.size(), ' '));
    write(padded);
    EXPECT_EQ(repository.load_all().size(), 1);
}

TEST_F(RecognitionTemplateRepositoryTest, RefusedSavesWriteNothing) {
    write("old");
    // Rows carry only a category, a name and an id; everything else takes its default.
    const auto row = [](const QString& id, const QString& name = {}) {
        RecognitionTemplate::Fields fields;
        fields.category = "item";
        fields.name = name;
        fields.template_id = id;
        return RecognitionTemplate(fields);
    };
    QList<RecognitionTemplate> many;
    for (int i = 0; i < 2001; ++i) many.append(row(QString::number(i)));
    QList<RecognitionTemplate> large;  // 40 rows of 100 aliases of 600 bytes: about 2.4 MB encoded
    for (int i = 0; i < 40; ++i) {
        RecognitionTemplate::Fields fields = row(QString::number(i)).fields();
        // Each alias is 196 名 plus four digits, 200 code points, so the cut leaves it whole. At
        // three UTF-8 bytes per 名, that is 592 bytes before quotes and indent.
        for (int a = 0; a < 100; ++a) fields.aliases << QString("名").repeated(196) + QString::number(1000 + a);
        large.append(RecognitionTemplate(fields));
    }
    const std::pair<QList<RecognitionTemplate>, QString> cases[] = {
        {many, "識別範本最多只能保存 2000 筆。"},
        {{row("same", "甲"), row("other"), row("same", "乙")}, "識別範本含有重複識別碼。"},
        {large, "識別範本資料超過安全大小限制。"},
    };
    // Each refusal happens before anything is written: the old bytes stay and no side file
    // appears.
    for (const auto& [rows, message] : cases) {
        EXPECT_EQ(message_of<RuntimeError>([&] { repository.save_all(rows); }), message);
        EXPECT_EQ(bytes(), "old");
        EXPECT_EQ(data_folder(), QStringList({"recognition_templates.json"}));
    }

    // A write failing with ENOSPC is reported under the save-failure prefix and leaves the old
    // file and the folder as they were.
    ScopedWriteFailure full_disk(path, ENOSPC);
    testenv::expect_store_message(message_of<RuntimeError>([&] { repository.save_all({row("t")}); }),
                                  "無法儲存識別範本：", true);
    EXPECT_EQ(bytes(), "old");
    EXPECT_EQ(data_folder(), QStringList({"recognition_templates.json"}));
}
