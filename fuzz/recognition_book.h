#pragma once
// The small book that the recognition fuzzers read: characters whose names and aliases nest and
// repeat (two 周青), equipment, a pet with an alias, a skill, a world place and a map town. Written
// once per process into a temporary folder that lives as long as the process.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

inline const QString& fuzz_recognition_book() {
    static QTemporaryDir folder;
    static const QString root = [] {
        const auto write = [](const QString& name, const QByteArray& bytes) {
            QFile file(folder.filePath(QStringLiteral("data/") + name));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) std::abort();
        };
        QDir(folder.path()).mkpath(QStringLiteral("data"));
        write(QStringLiteral("characters.json"),
              R"([{"name":"林凡","alias":"小凡、凡哥","character_id":"fan"},{"name":"周青","character_id":"q1"},)"
              R"({"name":"周青","character_id":"q2"},{"name":"蘇雪","alias":"雪兒","character_id":"xue",)"
              R"("custom_fields":{"性別":"女"}}])");
        write(QStringLiteral("world.json"),
              R"({"format_version":1,"entries":[{"entry_id":"s","category":"equipment","name":"玄鐵甲"},)"
              R"({"entry_id":"h","category":"pet","name":"雷鷹","fields":{"alias":"小雷"}},)"
              R"({"entry_id":"k","category":"skill","name":"雷光斬"},)"
              R"({"entry_id":"p","category":"location","name":"王城"}]})");
        write(QStringLiteral("map.json"),
              R"({"format_version":1,"entries":[{"entry_id":"t","kind":"city","name":"青石鎮"}]})");
        return folder.path();
    }();
    return root;
}
