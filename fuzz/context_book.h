#pragma once
// The small book that the AI context fuzzers read: chapters, a cast whose names and aliases nest,
// world entries of the matched categories, map places, a foreshadow and a story design, with the
// shared libraries of a private runtime in the same temporary folder. Written once per process
// into a folder that lives as long as the process.
#include "app/books/book_manager.h"
#include "app/runtime_paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

inline const QString& fuzz_context_book() {
    static QTemporaryDir folder;
    static const QString root = [] {
        set_runtime_override(RuntimeOverride{QString(), folder.filePath(QStringLiteral("checkout")), false});
        const QString book = BookManager::ensure_blank_book_root(folder.filePath(QStringLiteral("book")));
        const auto write = [&](const QString& name, const QByteArray& bytes) {
            QFile file(book + QStringLiteral("/data/") + name);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) std::abort();
        };
        write(QStringLiteral("novel.json"),
              R"({"format_version":1,"novel_title":"霧城","chapters":[)"
              R"({"title":"第一章","content":"早上 9:30，林凡來到青石鎮。他拿起玄鐵甲。","chapter_id":"c1"},)"
              R"({"title":"第二章","content":"深夜，小凡與周青在王城施展雷光斬，雷鷹受傷。","summary":"","chapter_id":"c2"}]})");
        write(QStringLiteral("characters.json"),
              R"([{"name":"林凡","alias":"小凡","age":"18","character_id":"fan"},{"name":"周青","character_id":"q1"},)"
              R"({"name":"周青","alias":"阿青","character_id":"q2"}])");
        write(QStringLiteral("world.json"),
              R"({"format_version":1,"entries":[{"entry_id":"s","category":"equipment","name":"玄鐵甲","fields":{"owner":"林凡"}},)"
              R"({"entry_id":"h","category":"pet","name":"雷鷹"},{"entry_id":"k","category":"skill","name":"雷光斬"},)"
              R"({"entry_id":"p","category":"location","name":"王城"},{"entry_id":"f","category":"faction","name":"青石會"}]})");
        write(QStringLiteral("map.json"),
              R"({"format_version":1,"entries":[{"entry_id":"t","kind":"city","name":"青石鎮","affiliation":"青石會"}]})");
        write(QStringLiteral("story_design.json"),
              R"({"format_version":1,"blueprint":{"constraints":"不得復活"},"style":{"tone":"冷峻"},"beats":[],)"
              R"("foreshadows":[{"title":"玄鐵甲之謎","setup":"他拿起玄鐵甲","item_id":"x"}]})");
        return book;
    }();
    return root;
}
