#pragma once
// How each store of a book's data folder says that it cannot be read: the start of its message,
// which the pages' boxes and lines and the opening's box give after the file's name.
#include "app/books/book_paths.h"

#include <QHash>
#include <QString>

#include <gtest/gtest.h>

inline QString store_read_message(const QString& store) {
    static const QHash<QString, QString> messages = {
        {BookPaths::NOVEL_FILE, QStringLiteral("無法讀取小說資料：")},
        {BookPaths::CHARACTERS_FILE, QStringLiteral("無法讀取人物資料：")},
        {BookPaths::WORLD_FILE, QStringLiteral("無法讀取設定資料庫：")},
        {BookPaths::CUSTOM_CATEGORIES_FILE, QStringLiteral("無法讀取自訂分類：")},
        {BookPaths::MAP_FILE, QStringLiteral("無法讀取地圖資料：")},
        {BookPaths::CHARACTER_RELATIONS_FILE, QStringLiteral("無法讀取人物關係圖：")},
        {BookPaths::ENTITY_LINKS_FILE, QStringLiteral("無法讀取聯動資料：")},
        {BookPaths::GROWTH_HISTORY_FILE, QStringLiteral("無法讀取成長紀錄：")},
        {BookPaths::STORY_EVENTS_FILE, QStringLiteral("無法讀取正文事件庫：")},
        {BookPaths::STORY_DESIGN_FILE, QStringLiteral("無法讀取故事設計資料：")},
        {BookPaths::AI_TRAINING_FILE, QStringLiteral("無法讀取 AI 養成資料：")},
        {BookPaths::RECOGNITION_TEMPLATES_FILE, QStringLiteral("無法讀取識別範本：")},
        {BookPaths::AI_QUALITY_HISTORY_FILE, QStringLiteral("AI 品質紀錄無法讀取：")},
    };
    EXPECT_TRUE(messages.contains(store)) << "a store without its row: " << store.toStdString();
    return messages.value(store);
}
