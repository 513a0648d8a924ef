/*
 * Exercises RelationshipGraphRepository against a file inside a temporary book. It covers the
 * exact bytes save writes, how load reads them back, the limits on size and item counts, the
 * messages for malformed files, and that refused saves and concurrent updates leave the file
 * consistent. The node and relation helpers build records straight through their Init structs with
 * OLD_TIME stamps, and graph_of builds graphs of a chosen size. stored and compact turn a graph
 * into JSON or compact bytes, so tests can write broken files by hand. The fixture points one
 * repository at the book's character_relations path and lets each test read the raw bytes and list
 * the data folder.
 */
#include "app/books/book_paths.h"
#include "app/common/errors.h"
#include "app/relationship_graph/relationship_graph_repository.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using testenv::OLD_TIME;
// Record errors reach the caller after CONTENT_PREFIX. READ_PREFIX is followed by a parser cause,
// so it is only matched as a prefix; the other constants are compared whole.
const QString TOO_LARGE = QStringLiteral("人物關係圖超過安全大小限制。");
const QString READ_PREFIX = QStringLiteral("無法讀取人物關係圖：");
const QString CONTENT_PREFIX = QStringLiteral("人物關係圖內容不正確：");
const QString TWIN_NODES = QStringLiteral("人物關係圖包含重複的人物節點識別碼。");
const QString TWIN_RELATIONS = QStringLiteral("人物關係圖包含重複的關係識別碼。");
const QString DANGLING = QStringLiteral("人物關係圖包含找不到人物的關係線。");

// x = 120 and y = 80.25 are written as 120.0 and 80.25, which the exact-file test depends on.
CharacterNode node(const QString& id, const QString& name = QStringLiteral("林青")) {
    CharacterNode::Init init;
    init.name = name;
    init.x = 120;
    init.y = 80.25;
    init.node_id = id;
    init.created_at = OLD_TIME;
    init.updated_at = OLD_TIME;
    return CharacterNode(std::move(init));
}

// Direction and colour are left to Init's defaults, which the saved file shows as both and
// #666666.
CharacterRelation relation(const QString& id, const QString& source, const QString& target) {
    CharacterRelation::Init init;
    init.source_node_id = source;
    init.target_node_id = target;
    init.relation_type = QStringLiteral("師徒");
    init.relation_id = id;
    init.created_at = OLD_TIME;
    init.updated_at = OLD_TIME;
    return CharacterRelation(std::move(init));
}

// `nodes` nodes n0.. and `relations` relations r0.. joining neighbours.
RelationshipGraph graph_of(int nodes, int relations) {
    RelationshipGraph graph;
    for (int i = 0; i < nodes; ++i) graph.nodes << node(QStringLiteral("n%1").arg(i));
    // Relation i joins n(i mod nodes) to n((i+1) mod nodes). With two nodes it alternates n0→n1
    // and n1→n0, so when there are two or more nodes no relation joins a node to itself.
    for (int i = 0; i < relations; ++i)
        graph.relations << relation(QStringLiteral("r%1").arg(i), QStringLiteral("n%1").arg(i % nodes),
                                    QStringLiteral("n%1").arg((i + 1) % nodes));
    return graph;
}

// Builds the file's JSON without a canvas key, so the cases that load it show that load accepts a
// file lacking it.
ordered_json stored(const RelationshipGraph& graph) {
    ordered_json nodes = ordered_json::array();
    for (const CharacterNode& n : graph.nodes) nodes.push_back(n.to_dict());
    ordered_json relations = ordered_json::array();
    for (const CharacterRelation& r : graph.relations) relations.push_back(r.to_dict());
    return {{"format_version", 1}, {"nodes", nodes}, {"relations", relations}};
}

// dump() without indentation gives the shortest text, which leaves room to pad up to an exact
// size.
QByteArray compact(const ordered_json& value) { return QByteArray::fromStdString(value.dump()); }

QStringList node_ids(const RelationshipGraph& graph) {
    QStringList ids;
    for (const CharacterNode& n : graph.nodes) ids << n.node_id;
    return ids;
}

class RelationshipGraphRepositoryTest : public ::testing::Test {
protected:
    TempFolder book;
    // Members initialise in declaration order: the book folder exists before path is computed, and
    // path before the repository is built on it.
    QString path = BookPaths(book.path()).character_relations();
    RelationshipGraphRepository repository{path};

    QByteArray bytes() const { return testenv::read_file(path); }
    void write(const QByteArray& content) const { testenv::write_file(path, content); }
    // Lists hidden files too, so any extra file a save leaves beside the graph would show up.
    QStringList data_folder() const {
        return QDir(BookPaths(book.path()).data_dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

}  // namespace

TEST_F(RelationshipGraphRepositoryTest, SavesTheExactFileAndReadsItBackUnchanged) {
    RelationshipGraph empty = repository.load();  // a missing file
    EXPECT_TRUE(empty.nodes.isEmpty() && empty.relations.isEmpty());

    // The second node adds a character_id, a different name and an x that needs rounding, so the
    // file shows each of these written.
    CharacterNode linked = node(QStringLiteral("n2"), QStringLiteral("白霜"));
    linked.character_id = QStringLiteral("c9");
    linked.x = 100.456;
    repository.save({node(QStringLiteral("n1")), linked}, {relation(QStringLiteral("r1"), "n1", "n2")});
    // The whole file: format_version 1, a fixed 1600 by 1000 canvas, then nodes and relations in
    // the order given, with two-space indentation and a final newline.
    const QByteArray expected =
        "{\n"
        "  \"format_version\": 1,\n"
        "  \"canvas\": {\n"
        "    \"width\": 1600,\n"
        "    \"height\": 1000\n"
        "  },\n"
        "  \"nodes\": [\n"
        "    {\n"
        "      \"node_id\": \"n1\",\n"
        "      \"character_id\": \"\",\n"
        "      \"name\": \"林青\",\n"
        "      \"subtitle\": \"\",\n"
        "      \"x\": 120.0,\n"
        "      \"y\": 80.25,\n"
        "      \"color\": \"#4F81BD\",\n"
        "      \"notes\": \"\",\n"
        "      \"created_at\": \"2020-01-01T00:00:00+00:00\",\n"
        "      \"updated_at\": \"2020-01-01T00:00:00+00:00\"\n"
        "    },\n"
        "    {\n"
        "      \"node_id\": \"n2\",\n"
        "      \"character_id\": \"c9\",\n"
        "      \"name\": \"白霜\",\n"
        "      \"subtitle\": \"\",\n"
        "      \"x\": 100.46,\n"
        "      \"y\": 80.25,\n"
        "      \"color\": \"#4F81BD\",\n"
        "      \"notes\": \"\",\n"
        "      \"created_at\": \"2020-01-01T00:00:00+00:00\",\n"
        "      \"updated_at\": \"2020-01-01T00:00:00+00:00\"\n"
        "    }\n"
        "  ],\n"
        "  \"relations\": [\n"
        "    {\n"
        "      \"relation_id\": \"r1\",\n"
        "      \"source_node_id\": \"n1\",\n"
        "      \"target_node_id\": \"n2\",\n"
        "      \"relation_type\": \"師徒\",\n"
        "      \"direction\": \"both\",\n"
        "      \"color\": \"#666666\",\n"
        "      \"description\": \"\",\n"
        "      \"created_at\": \"2020-01-01T00:00:00+00:00\",\n"
        "      \"updated_at\": \"2020-01-01T00:00:00+00:00\"\n"
        "    }\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(bytes(), expected);
    // After the save, the graph file is the only file in the data folder.
    EXPECT_EQ(data_folder(), QStringList{BookPaths::CHARACTER_RELATIONS_FILE});

    const RelationshipGraph loaded = repository.load();
    EXPECT_EQ(node_ids(loaded), (QStringList{"n1", "n2"}));
    // Loading and saving again gives the same bytes, so a read followed by a write neither loses
    // nor alters anything.
    repository.save(loaded.nodes, loaded.relations);
    EXPECT_EQ(bytes(), expected);

    // The blank graph of a new book is the file an empty save writes.
    repository.save({}, {});
    EXPECT_EQ(bytes(), "{\n  \"format_version\": 1,\n  \"canvas\": {\n    \"width\": 1600,\n    \"height\": 1000\n  },\n"
                       "  \"nodes\": [],\n  \"relations\": []\n}\n");
}

// 300 nodes and 1200 relations are accepted by both save and load; one more of either fails in the
// later tests.
TEST_F(RelationshipGraphRepositoryTest, ReadsAndWritesAGraphAtItsLimits) {
    const RelationshipGraph full = graph_of(300, 1200);
    repository.save(full.nodes, full.relations);
    const RelationshipGraph loaded = repository.load();
    EXPECT_EQ(loaded.nodes.size(), 300);
    EXPECT_EQ(loaded.relations.size(), 1200);
    // A node without x and y reads as the canvas centre and is written back so.
    write(compact({{"nodes", ordered_json::array({{{"node_id", "n"}, {"name", "甲"}}})}}));
    const RelationshipGraph centred = repository.load();
    repository.save(centred.nodes, centred.relations);
    const ordered_json written = ordered_json::parse(bytes().toStdString());
    // The centre is half of the 1600 by 1000 canvas, and each coordinate is written with a
    // trailing .0.
    EXPECT_EQ(dump_json(written["nodes"][0]["x"], {}), "800.0");
    EXPECT_EQ(dump_json(written["nodes"][0]["y"], {}), "500.0");
}

// Each case writes raw bytes. load must then return the expected node count or throw RuntimeError
// with the expected message, and the file must still hold exactly the bytes written.
TEST_F(RelationshipGraphRepositoryTest, BadFilesGiveTheStoresMessagesAndChangeNothing) {
    // Pads the compact JSON with trailing spaces to an exact byte count. Spaces are valid JSON
    // whitespace, so the two limit cases differ only in size.
    const auto padded_to = [](const ordered_json& value, qsizetype size) {
        QByteArray content = compact(value);
        return content + QByteArray(size - content.size(), ' ');
    };
    // Starts from a valid two-node graph and overwrites fields of its first node, so only the
    // changed field can fail.
    const auto with_node = [](const ordered_json& changes) {
        ordered_json graph = stored(graph_of(2, 1));
        for (const auto& [key, value] : changes.items()) graph["nodes"][0][key] = value;
        return compact(graph);
    };
    // These graphs pass every per-record check and fail only a whole-graph rule: a repeated node
    // id, a repeated relation id, a relation to a missing node, or too many items.
    ordered_json twin_nodes = stored(graph_of(2, 1));
    twin_nodes["nodes"][1]["node_id"] = "n0";
    ordered_json twin_relations = stored(graph_of(3, 2));
    twin_relations["relations"][1]["relation_id"] = "r0";
    ordered_json dangling = stored(graph_of(3, 2));
    dangling["relations"][1]["target_node_id"] = "gone";
    ordered_json too_many_nodes = stored(graph_of(301, 0));
    ordered_json too_many_relations = stored(graph_of(2, 1201));
    // 100,000 nested brackets replace the notes value in an otherwise valid file; load is expected
    // to report it as a read error.
    const QByteArray deep = with_node({{"notes", "DEEP"}}).replace("\"DEEP\"", QByteArray(100'000, '[') + QByteArray(100'000, ']'));

    // The cases show that load reads a missing nodes or relations key as empty but rejects one
    // present with the wrong type. Record errors come after CONTENT_PREFIX, while graph-wide
    // errors stand alone.
    const struct {
        const char* name;
        QByteArray content;
        QString error;        // empty: read
        bool prefix = false;  // the message starts with `error`
        int nodes = 0;        // nodes read
    } cases[] = {
        {"only a version", R"({"format_version": 1})", {}},
        {"a bare array", compact(ordered_json::array()), QStringLiteral("人物關係圖必須是 JSON 物件。")},
        {"a text at the top", R"("圖")", QStringLiteral("人物關係圖必須是 JSON 物件。")},
        {"nodes that are an object", R"({"nodes": {}})", QStringLiteral("人物關係圖資料格式不正確。")},
        {"relations that are null", R"({"nodes": [], "relations": null})", QStringLiteral("人物關係圖資料格式不正確。")},
        {"exactly the byte limit", padded_to(stored(graph_of(2, 1)), RelationshipGraphRepository::MAX_FILE_BYTES), {}, false, 2},
        {"one byte over the limit", padded_to(stored(graph_of(2, 1)), RelationshipGraphRepository::MAX_FILE_BYTES + 1), TOO_LARGE},
        {"301 nodes", compact(too_many_nodes), QStringLiteral("人物關係圖項目數量超過安全限制。")},
        {"1201 relations", compact(too_many_relations), QStringLiteral("人物關係圖項目數量超過安全限制。")},
        {"a blank name", with_node({{"name", " "}}), CONTENT_PREFIX + QStringLiteral("人物節點名稱必須為 1 至 200 個字。")},
        {"a null where a number belongs", with_node({{"x", nullptr}}), CONTENT_PREFIX + QStringLiteral("人物節點位置必須是數字。")},
        {"a node that is no object", R"({"nodes": [1]})", CONTENT_PREFIX + QStringLiteral("人物節點資料格式不正確。")},
        {"a relation to itself", R"({"nodes": [{"node_id": "a", "name": "甲"}], "relations": [{"source_node_id": "a", "target_node_id": "a", "relation_type": "x"}]})",
         CONTENT_PREFIX + QStringLiteral("人物不能與自己建立關係線。")},
        {"repeated node ids", compact(twin_nodes), TWIN_NODES},
        {"repeated relation ids", compact(twin_relations), TWIN_RELATIONS},
        {"a relation to no node", compact(dangling), DANGLING},
        {"bytes that are not UTF-8", "{\"nodes\": [{\"name\": \"\xc3\x28\"}]}", READ_PREFIX, true},
        {"a byte-order mark", "\xEF\xBB\xBF{}", READ_PREFIX, true},
        {"broken JSON", "{\"nodes\": [", READ_PREFIX, true},
        {"deep nesting", deep, READ_PREFIX, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.content);
        if (c.error.isEmpty()) {
            EXPECT_EQ(repository.load().nodes.size(), c.nodes);
        } else {
            const QString message = message_of<RuntimeError>([&] { repository.load(); });
            // Prefixed messages end with a cause, so only the start is compared, and the whole
            // message is printed on failure.
            if (c.prefix) EXPECT_TRUE(message.startsWith(c.error)) << message.toStdString();
            else EXPECT_EQ(message, c.error);
        }
        // Whether it reads or refuses, load leaves the file's bytes as they were.
        EXPECT_EQ(bytes(), c.content);
    }
}

// A valid file is saved first, and every refused save must leave its bytes and the data folder
// unchanged.
TEST_F(RelationshipGraphRepositoryTest, RefusedSavesWriteNothing) {
    const RelationshipGraph small = graph_of(2, 1);
    repository.save(small.nodes, small.relations);
    const QByteArray before = bytes();

    // 300 nodes with 6000-character notes stay within the node count but push the encoding over
    // MAX_FILE_BYTES, so save reports the size, not the notes length.
    RelationshipGraph long_notes = graph_of(300, 0);
    for (CharacterNode& n : long_notes.nodes) n.notes = QStringLiteral("記").repeated(6000);  // past the record's limit
    // Save has its own count messages, naming the limits 300 and 1200. The mixed case shows it
    // checks repeated node ids before repeated relation ids.
    const struct {
        const char* name;
        RelationshipGraph graph;
        QString error;
    } cases[] = {
        {"301 nodes", graph_of(301, 0), QStringLiteral("人物關係圖最多只能保存 300 個人物節點。")},
        {"1201 relations", graph_of(2, 1201), QStringLiteral("人物關係圖最多只能保存 1200 條關係。")},
        {"repeated node ids", {{node("a"), node("a")}, {}}, TWIN_NODES},
        {"repeated relation ids", {{node("a"), node("b")}, {relation("r", "a", "b"), relation("r", "b", "a")}}, TWIN_RELATIONS},
        {"a relation to no node", {{node("a"), node("b")}, {relation("r", "a", "c")}}, DANGLING},
        {"node ids before relation ids", {{node("a"), node("a")}, {relation("r", "a", "c"), relation("r", "a", "c")}}, TWIN_NODES},
        {"an encoding over the byte limit", long_notes, TOO_LARGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of<RuntimeError>([&] { repository.save(c.graph.nodes, c.graph.relations); }), c.error);
        EXPECT_EQ(bytes(), before);
        EXPECT_EQ(data_folder(), QStringList{BookPaths::CHARACTER_RELATIONS_FILE});
    }
    {
        // The file size is capped at 16 bytes past the current file, so writing a 20-node graph
        // fails and the save throws with a prefixed message.
        ScopedFileSizeLimit limit(static_cast<rlim_t>(before.size() + 16));
        const RelationshipGraph bigger = graph_of(20, 20);
        const QString message = message_of<RuntimeError>([&] { repository.save(bigger.nodes, bigger.relations); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("無法儲存人物關係圖："))) << message.toStdString();
    }
    // The failed write leaves the earlier bytes and no extra file behind.
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(data_folder(), QStringList{BookPaths::CHARACTER_RELATIONS_FILE});
}

TEST_F(RelationshipGraphRepositoryTest, ANodeWithoutIdKeepsOneIdUntilSaved) {
    ordered_json graph = stored(graph_of(3, 0));
    // Node 1 has no node_id, and node 2 has an empty one and the same name, so only their
    // positions tell them apart.
    graph["nodes"][1].erase("node_id");
    graph["nodes"][2]["node_id"] = "";  // same content otherwise: the position tells them apart
    graph["nodes"][2]["name"] = graph["nodes"][1]["name"];
    write(compact(graph));
    const RelationshipGraph first = repository.load();
    // Two loads of the same file give the same ids, so ids made for id-less nodes stay stable
    // between reads.
    EXPECT_EQ(node_ids(repository.load()), node_ids(first));
    EXPECT_EQ(first.nodes[0].node_id, "n0");
    EXPECT_NE(first.nodes[1].node_id, first.nodes[2].node_id);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(first.nodes[1].node_id).hasMatch());

    // A relation drawn to such a node survives the save and the next read.
    QList<CharacterRelation> relations = {relation("r", first.nodes[0].node_id, first.nodes[1].node_id)};
    // The save writes the made ids into the file, so the relation's target still names that node
    // on the next read.
    repository.save(first.nodes, relations);
    const RelationshipGraph saved = repository.load();
    EXPECT_EQ(node_ids(saved), node_ids(first));
    EXPECT_EQ(saved.relations[0].target_node_id, first.nodes[1].node_id);
}

// Two threads, each with its own repository on the same path, add 25 nodes each through update.
// The final count of 50 shows that no update overwrote another's node.
TEST_F(RelationshipGraphRepositoryTest, UpdatesFromTwoThreadsNeverLoseANode) {
    constexpr int PER_THREAD = 25;
    std::vector<std::unique_ptr<QThread>> threads;
    for (const QString& prefix : {QStringLiteral("a"), QStringLiteral("b")}) {
        // prefix is captured by value, so each thread keeps its own letter for the ids it makes.
        threads.emplace_back(QThread::create([this, prefix] {
            const RelationshipGraphRepository own{path};
            for (int i = 0; i < PER_THREAD; ++i)
                own.update([&](RelationshipGraph& graph) {
                    graph.nodes << node(prefix + QString::number(i));
                    return true;
                });
        }));
        threads.back()->start();
    }
    // Both threads must finish before the file is loaded for the count.
    for (auto& thread : threads) thread->wait();
    EXPECT_EQ(repository.load().nodes.size(), 2 * PER_THREAD);
}
