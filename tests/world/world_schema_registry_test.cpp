/*
 * Tests how custom world categories are read, checked, written and joined to the built-in ones.
 * Raw JSON built by `definition` and `store_of` is written into a temporary book folder. It is
 * then read through `CustomCategoryDefinition::from_dict`, `CustomCategoryRepository` or
 * `WorldSchemaRegistry`, and each failure is checked by its exact message. Several tests check the
 * order of validation: when input breaks more than one rule, only the first rule's message is
 * expected. Save tests also check that a refused write leaves the file's bytes and the registry's
 * table as they were.
 */
#include "app/common/errors.h"
#include "app/world/custom_category_repository.h"
#include "app/world/world_schema_registry.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Read failures are checked by this prefix plus a non-empty detail. The detail comes from the JSON
// parser, so its exact wording is not compared.
const QString CATEGORY_READ_PREFIX = QStringLiteral("無法讀取自訂分類：");
const QString CONTENT_PREFIX = QStringLiteral("自訂分類內容不正確：");
const QString LIMIT_MESSAGE = QStringLiteral("每本書最多建立 30 個自訂分類");

// A valid definition object with the given id number, label and field labels (keys numbered).
QByteArray definition(int number, const QString& label, const QStringList& field_labels = {QStringLiteral("欄位")}) {
    // Field keys are numbered from zero and padded to ten digits, so the first field is
    // "field_0000000000". Labels are put into the JSON without escaping, so callers pass only
    // labels with no quotes or backslashes.
    QByteArray fields;
    for (qsizetype i = 0; i < field_labels.size(); ++i) {
        if (i) fields += ", ";
        fields += QStringLiteral(R"({"key": "field_%1", "label": "%2"})").arg(i, 10, 10, QChar('0')).arg(field_labels[i]).toUtf8();
    }
    // The id is padded to twelve digits, so number 2 gives "custom_000000000002". The registry
    // test looks that key up directly.
    return QStringLiteral(R"({"category_id": "custom_%1", "label": "%2", "fields": [)")
               .arg(number, 12, 10, QChar('0'))
               .arg(label)
               .toUtf8() +
           fields + "]}";
}

// The definitions are joined with ", " inside a version 1 store. An empty list gives a valid store
// with no categories.
QByteArray store_of(const QList<QByteArray>& definitions) {
    QByteArray list;
    for (const QByteArray& item : definitions) list += (list.isEmpty() ? "" : ", ") + item;
    return "{\"format_version\": 1, \"categories\": [" + list + "]}";
}

// The members depend on declaration order: `path` is built from `book`, and `repository` is built
// from `path`. Reordering them would use a member before it is constructed.
class CustomCategoryTest : public ::testing::Test {
protected:
    TempFolder book;
    QString path = book.file(QStringLiteral("data/custom_categories.json"));
    CustomCategoryRepository repository{path};

    void write(const QByteArray& bytes) const { testenv::write_file(path, bytes); }
    QByteArray bytes() const { return testenv::read_file(path); }
};

// Returns the message of the `ValueError` raised while reading a single definition object, with no
// file or repository involved.
QString read_message(const ordered_json& data) {
    return message_of<ValueError>([&] { CustomCategoryDefinition::from_dict(data); });
}

}  // namespace

// Each case breaks the rule that should fail first. For example, an upper-case id is paired with a
// blank label, and the id error is what must be reported.
TEST(CustomCategoryDefinitionTest, ReadingChecksInOrder) {
    const QString long_label = QStringLiteral("字").repeated(41);
    QStringList twenty_one;
    for (int i = 0; i < 21; ++i) twenty_one << QStringLiteral("f%1").arg(i);
    // The id is trimmed before it is checked, because the spaced id fails on its blank label, not
    // on the id. A full-width space U+3000 also counts as blank. A missing "fields" key is
    // reported the same as an empty list. "Straße" and "STRASSE" clash, so field labels are
    // compared after case folding, not just lower-casing.
    const struct {
        const char* name;
        QByteArray json;
        QString message;
    } cases[] = {
        {"not an object", "[]", "自訂分類格式不正確"},
        {"id before label", R"({"category_id": "custom_ABCDEF012345", "label": ""})", "自訂分類識別碼不正確"},
        {"id with 11 digits", R"({"category_id": "custom_0123456789a", "label": "甲"})", "自訂分類識別碼不正確"},
        {"trimmed id, blank label", R"({"category_id": " custom_0123456789ab ", "label": " "})",
         "自訂分類名稱必須為 1 到 40 個字元"},
        {"label of 41", R"({"category_id": "custom_0123456789ab", "label": ")" + long_label.toUtf8() + "\"}",
         "自訂分類名稱必須為 1 到 40 個字元"},
        {"fields a text", R"({"category_id": "custom_0123456789ab", "label": "甲", "fields": "x"})", "自訂分類欄位格式不正確"},
        {"fields null", R"({"category_id": "custom_0123456789ab", "label": "甲", "fields": null})", "自訂分類欄位格式不正確"},
        {"field not an object", R"({"category_id": "custom_0123456789ab", "label": "甲", "fields": ["x"]})", "自訂欄位格式不正確"},
        {"field key upper case", R"({"category_id": "custom_0123456789ab", "label": "甲", "fields": [{"key": "field_ABCDEF0123", "label": "乙"}]})",
         "自訂欄位識別碼不正確"},
        {"field label blank", R"({"category_id": "custom_0123456789ab", "label": "甲", "fields": [{"key": "field_0123456789", "label": "　"}]})",
         "自訂欄位名稱必須為 1 到 40 個字元"},
        {"repeated key", R"({"category_id": "custom_0123456789ab", "label": "甲", "fields": [{"key": "field_0123456789", "label": "a"}, {"key": "field_0123456789", "label": "b"}]})",
         "自訂欄位不可重複"},
        {"labels equal after folding", R"({"category_id": "custom_0123456789ab", "label": "甲", "fields": [{"key": "field_0123456789", "label": "Straße"}, {"key": "field_0123456788", "label": "STRASSE"}]})",
         "自訂欄位不可重複"},
        {"no fields", R"({"category_id": "custom_0123456789ab", "label": "甲"})", "自訂分類至少需要一個欄位"},
        {"empty fields", R"({"category_id": "custom_0123456789ab", "label": "甲", "fields": []})", "自訂分類至少需要一個欄位"},
        {"21 fields", definition(1, QStringLiteral("甲"), twenty_one), "每個自訂分類最多 20 個欄位"},
    };
    // SCOPED_TRACE tags each failure with the case name, because all cases share one EXPECT line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_message(ordered_json::parse(c.json.toStdString())), c.message);
    }

    // The limits themselves are accepted: 40 characters (counted in code points) and 20 fields.
    const QString wide_forty = QString::fromUcs4(U"\U00020000").repeated(40);
    // U+20000 lies outside the BMP, so 40 of them take 80 UTF-16 units in the QString. This passes
    // only if the length check counts code points.
    const CustomCategoryDefinition read = CustomCategoryDefinition::from_dict(
        ordered_json::parse(definition(1, wide_forty, twenty_one.mid(0, 20)).toStdString()));
    EXPECT_EQ(read.label(), wide_forty);
    EXPECT_EQ(read.fields().size(), 20);
}

// Roots that are not objects, or objects with no "categories" key, load as an empty list and raise
// no error.
TEST_F(CustomCategoryTest, FileShapesAndContentFailures) {
    for (const QByteArray& none : {QByteArray("[]"), QByteArray("[{\"category_id\": 1}]"), QByteArray("\"text\""),
                                   QByteArray("{}"), QByteArray("{\"format_version\": 1}")}) {
        write(none);
        EXPECT_TRUE(repository.load_all().isEmpty()) << none.toStdString();
    }
    // A bad "categories" value or duplicate labels or ids give bare messages. An invalid
    // definition gets CONTENT_PREFIX before its own message, and the error is raised as
    // `RuntimeError`, not `ValueError`.
    const struct {
        const char* name;
        QByteArray content;
        QString message;
    } cases[] = {
        {"categories an object", R"({"categories": {}})", "自訂分類資料必須是 JSON 清單"},
        {"categories null", R"({"categories": null})", "自訂分類資料必須是 JSON 清單"},
        {"empty fields", R"({"categories": [{"category_id": "custom_0123456789ab", "label": "甲", "fields": []}]})",
         CONTENT_PREFIX + "自訂分類至少需要一個欄位"},
        {"labels differ in letter case", store_of({definition(1, "Magic"), definition(2, "MAGIC")}), "自訂分類名稱或識別碼重複"},
        {"repeated id", store_of({definition(1, "甲"), definition(1, "乙")}), "自訂分類名稱或識別碼重複"},
    };
    for (const auto& c : cases) {
        write(c.content);
        EXPECT_EQ(message_of<RuntimeError>([&] { repository.load_all(); }), c.message) << c.name;
    }
    // The four inputs are a UTF-8 byte order mark, truncated JSON, invalid UTF-8 inside a string,
    // and 100000 nested brackets. Each must fail as a read error.
    for (const QByteArray& broken :
         {QByteArray("\xEF\xBB\xBF{\"categories\": []}"), QByteArray("{\"categories\": ["),
          QByteArray("{\"categories\": [], \"x\": \"\xC3\x28\"}"), "{\"x\": " + QByteArray(100000, '[')}) {
        write(broken);
        const QString message = message_of<RuntimeError>([&] { repository.load_all(); });
        EXPECT_TRUE(message.startsWith(CATEGORY_READ_PREFIX) && message.size() > CATEGORY_READ_PREFIX.size()) << message.toStdString();
        // Loading must never rewrite a file it could not read.
        EXPECT_EQ(bytes(), broken);
    }
}

TEST_F(CustomCategoryTest, WritesTheExactFileAndReadsItBackUnchanged) {
    const CustomCategoryDefinition magic(QStringLiteral("custom_0123456789ab"), QStringLiteral("魔法"),
                                         {{QStringLiteral("field_0123456789"), QStringLiteral("咒語")},
                                          {QStringLiteral("field_abcdefabcd"), QStringLiteral("Cost \"MP\"")}});
    repository.save_all({magic});
    // The expected layout uses two-space indents, key order as stored, raw UTF-8 for non-ASCII
    // text, escaped quotes and a final newline.
    EXPECT_EQ(bytes(), QStringLiteral("{\n"
                                      "  \"format_version\": 1,\n"
                                      "  \"categories\": [\n"
                                      "    {\n"
                                      "      \"category_id\": \"custom_0123456789ab\",\n"
                                      "      \"label\": \"魔法\",\n"
                                      "      \"fields\": [\n"
                                      "        {\n"
                                      "          \"key\": \"field_0123456789\",\n"
                                      "          \"label\": \"咒語\"\n"
                                      "        },\n"
                                      "        {\n"
                                      "          \"key\": \"field_abcdefabcd\",\n"
                                      "          \"label\": \"Cost \\\"MP\\\"\"\n"
                                      "        }\n"
                                      "      ]\n"
                                      "    }\n"
                                      "  ]\n"
                                      "}\n")
                           .toUtf8());
    const QByteArray written = bytes();
    EXPECT_EQ(repository.load_all(), QList<CustomCategoryDefinition>{magic});
    // Reading then saving again must give identical bytes, so nothing is reordered or re-escaped
    // between load and save.
    repository.save_all(repository.load_all());
    EXPECT_EQ(bytes(), written);
    // Hidden files are listed too, so any temporary or backup file left beside the target after
    // saving would fail this check.
    EXPECT_EQ(QDir(book.file("data")).entryList(QDir::Files | QDir::Hidden), QStringList{"custom_categories.json"});
}

// The 30-category limit applies only when saving. Loading accepts a file with more categories, so
// the author can still remove some.
TEST_F(CustomCategoryTest, ThirtyOneCategoriesReadButDoNotSave) {
    QList<QByteArray> definitions;
    for (int i = 0; i < 31; ++i) definitions << definition(i, QStringLiteral("分類%1").arg(i));
    write(store_of(definitions));
    const QByteArray before = bytes();
    QList<CustomCategoryDefinition> read = repository.load_all();
    ASSERT_EQ(read.size(), 31);
    // The refused save must leave the file byte for byte as it was.
    EXPECT_EQ(message_of<RuntimeError>([&] { repository.save_all(read); }), LIMIT_MESSAGE);
    EXPECT_EQ(bytes(), before);
    // Dropping one entry brings the list to exactly 30, the highest count that saves.
    read.removeLast();
    repository.save_all(read);
    EXPECT_EQ(repository.load_all(), read);
}

// Ids are written as 2 then 1 to show that custom categories keep file order.
TEST_F(CustomCategoryTest, RegistryJoinsBuiltInAndCustomCategories) {
    write(store_of({definition(2, QStringLiteral("魔法"), {QStringLiteral("咒語"), QStringLiteral("代價")}),
                    definition(1, QStringLiteral("星球"))}));
    WorldSchemaRegistry registry(book.path());
    // 15 built-in schemas plus the 2 custom ones. Built-ins come first, from "item" to "term",
    // followed by the customs.
    ASSERT_EQ(registry.schemas().size(), 17);
    EXPECT_EQ(registry.schemas()[0].key, "item");
    EXPECT_EQ(registry.schemas()[14].key, "term");
    EXPECT_FALSE(registry.schemas()[14].custom);
    EXPECT_EQ(registry.schemas()[15].key, "custom_000000000002");  // file order, not sorted
    EXPECT_TRUE(registry.schemas()[15].custom);
    EXPECT_EQ(registry.label("custom_000000000002"), "魔法");
    EXPECT_EQ(registry.fields("custom_000000000002"),
              (CategoryFields{{"field_0000000000", "咒語"}, {"field_0000000001", "代價"}}));
    // Built-in keys still resolve through the registry, and "term" has five fields in the built-in
    // table.
    EXPECT_EQ(registry.label("equipment"), "裝備");
    EXPECT_EQ(registry.fields("term").size(), 5);

    // A category that was removed: its key stands for itself.
    for (const QString& unknown : {QStringLiteral("custom_00000000000f"), QStringLiteral("Item")}) {
        EXPECT_EQ(registry.label(unknown), unknown);
        EXPECT_TRUE(registry.fields(unknown).isEmpty());
        EXPECT_FALSE(registry.has_category(unknown));
    }
    EXPECT_EQ(category_label("custom_000000000002"), "custom_000000000002");  // the built-in table alone
    EXPECT_TRUE(category_fields("custom_000000000002").isEmpty());

    // A failed reload keeps the table it had; building on an unreadable file fails.
    write("{\"categories\": 5}");
    EXPECT_EQ(message_of<RuntimeError>([&] { registry.reload(); }), "自訂分類資料必須是 JSON 清單");
    EXPECT_EQ(registry.schemas().size(), 17);
    // Unlike `reload`, construction has no earlier table to fall back on, so the same file makes
    // the constructor throw.
    EXPECT_EQ(message_of<RuntimeError>([&] { WorldSchemaRegistry again(book.path()); }), "自訂分類資料必須是 JSON 清單");
}

// `build_definition` uses its own messages, not the file-reading ones. The label is checked before
// the fields, and name clashes are checked last.
TEST_F(CustomCategoryTest, BuildingADefinitionChecksTheAuthorsInputInOrder) {
    write(store_of({definition(1, QStringLiteral("Magic"), {QStringLiteral("Mana"), QStringLiteral("咒語")}),
                    definition(2, QStringLiteral("星球"))}));
    const WorldSchemaRegistry registry(book.path());
    const CustomCategoryDefinition magic = registry.custom_definitions().first();
    // This list has 42 entries, of which 21 are non-blank. Blanks are dropped before the 20-field
    // limit is applied, so the limit is still exceeded.
    QStringList twenty_one_with_blanks;
    for (int i = 0; i < 21; ++i) twenty_one_with_blanks << QStringLiteral("f%1").arg(i) << QStringLiteral("  ");
    // `existing` is null when creating a category. When editing, it points to the definition being
    // changed, so that definition's own label is not treated as a clash.
    const struct {
        const char* name;
        const CustomCategoryDefinition* existing;
        QString label;
        QStringList fields;
        QString message;
    } cases[] = {
        {"blank label before fields", nullptr, " ", {}, "分類名稱必須為 1 到 40 個字元"},
        {"label of 41", nullptr, QStringLiteral("字").repeated(41), {"a"}, "分類名稱必須為 1 到 40 個字元"},
        {"only blank fields", nullptr, "新分類", {"", " \u3000", "\n"}, "至少需要一個欄位"},
        {"21 fields among blanks", nullptr, "新分類", twenty_one_with_blanks, "每個分類最多 20 個欄位"},
        {"field label of 41", nullptr, "新分類", {"a", QStringLiteral("字").repeated(41)}, "自訂欄位名稱必須為 1 到 40 個字元"},
        {"fields differ in letter case", nullptr, "新分類", {"Power", "pOWER"}, "欄位名稱不可重複"},
        {"a built-in label", nullptr, "物品", {"a"}, "分類名稱已存在"},
        {"a custom label in other case", nullptr, "MAGIC", {"a"}, "分類名稱已存在"},
        {"editing into another's label", &magic, "星球", {"a"}, "分類名稱已存在"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of<ValueError>([&] { registry.build_definition(c.existing, c.label, c.fields); }), c.message)
            << c.name;
    }

    // The label and each field label are trimmed, and blank entries are dropped. Four inputs
    // therefore give two fields, each with a freshly generated, well-formed key.
    const CustomCategoryDefinition created =
        registry.create_definition(QStringLiteral(" 新分類 "), {"", QStringLiteral(" 甲 "), "  ", QStringLiteral("乙")});
    EXPECT_TRUE(is_custom_category_key(created.category_id()));
    EXPECT_EQ(created.label(), "新分類");
    ASSERT_EQ(created.fields().size(), 2);
    EXPECT_EQ(created.fields()[0].second, "甲");
    EXPECT_EQ(created.fields()[1].second, "乙");
    EXPECT_TRUE(is_custom_field_key(created.fields()[0].first));
    EXPECT_NE(created.fields()[0].first, created.fields()[1].first);

    // Editing keeps the id and its own label; a field whose label only changed case keeps its key
    // and takes the new spelling; a renamed field gets a new key.
    const CustomCategoryDefinition edited =
        registry.build_definition(&magic, QStringLiteral("magic"), {QStringLiteral("MANA"), QStringLiteral("法陣")});
    // "Magic" becomes "magic" with no clash, because the definition's own label is skipped. "Mana"
    // matches "MANA" ignoring case, so it keeps "field_0000000000" but takes the new spelling.
    EXPECT_EQ(edited.category_id(), magic.category_id());
    EXPECT_EQ(edited.label(), "magic");
    EXPECT_EQ(edited.fields()[0], (QPair<QString, QString>{"field_0000000000", "MANA"}));
    // The dropped field's key "field_0000000001" is not reused for the new field "法陣".
    EXPECT_NE(edited.fields()[1].first, "field_0000000001");
    EXPECT_TRUE(is_custom_field_key(edited.fields()[1].first));
}

TEST_F(CustomCategoryTest, SavingDefinitionsWritesAndReloads) {
    WorldSchemaRegistry registry(book.path());
    // Without a file, the registry holds only the 15 built-in schemas instead of throwing.
    EXPECT_EQ(registry.schemas().size(), 15);  // no file yet
    const CustomCategoryDefinition planet = registry.create_definition(QStringLiteral("星球"), {QStringLiteral("引力")});
    registry.save_definitions({planet});
    EXPECT_TRUE(registry.has_category(planet.category_id()));
    EXPECT_EQ(repository.load_all(), QList<CustomCategoryDefinition>{planet});

    // A refused save leaves both the file and the registry as they were.
    const QByteArray before = bytes();
    // The 31 copies share one id, yet the count limit message is the one reported. So the limit is
    // checked before any duplicate check.
    QList<CustomCategoryDefinition> too_many(31, planet);
    EXPECT_EQ(message_of<RuntimeError>([&] { registry.save_definitions(too_many); }), LIMIT_MESSAGE);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(registry.custom_definitions(), QList<CustomCategoryDefinition>{planet});
}

// Category keys need "custom_" and exactly twelve lower-case characters. Field keys need "field_"
// and exactly ten lower-case hex digits. Both must match the whole string, so a trailing newline
// or leading space fails.
TEST(WorldCategoriesTest, KeyForms) {
    const struct {
        const char* key;
        bool category;
        bool field;
    } cases[] = {
        {"custom_0123456789ab", true, false},
        {"custom_0123456789AB", false, false},
        {"custom_0123456789a", false, false},
        {"custom_0123456789abc", false, false},
        {"custom_0123456789ab\n", false, false},
        {" custom_0123456789ab", false, false},
        {"field_0123456789", false, true},
        {"field_012345678g", false, false},
        {"field_01234567890", false, false},
        {"item", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_custom_category_key(QString::fromUtf8(c.key)), c.category) << c.key;
        EXPECT_EQ(is_custom_field_key(QString::fromUtf8(c.key)), c.field) << c.key;
    }
    // The built-in table must keep exactly these 15 keys in this order. The registry test relies
    // on "item" being at index 0 and "term" at index 14.
    QStringList keys;
    for (const CategorySchema& schema : CATEGORY_SCHEMAS) keys << schema.key;
    EXPECT_EQ(keys, (QStringList{"item", "equipment", "monster", "pet", "timeline", "location", "faction", "style",
                                 "world_rule", "race", "skill", "upgrade", "talent", "stat", "term"}));
}
