#pragma once
// The stores that the completion check and the writing reference read, with the start of the
// message each gives when its file cannot be read.
#include "app/books/book_paths.h"
#include "tests/support/test_env.h"
#include "tests/support/utf8.h"

#include <QList>

// The six stores of the completion check.
inline QList<testenv::StoreMessage> completion_store_messages(const BookPaths& paths) {
    return {{paths.novel(), utf8("無法讀取小說資料：")},
            {paths.characters(), utf8("無法讀取人物資料：")},
            {paths.world(), utf8("無法讀取設定資料庫：")},
            {paths.map(), utf8("無法讀取地圖資料：")},
            {paths.story_design(), utf8("無法讀取故事設計資料：")},
            {paths.entity_links(), utf8("無法讀取聯動資料：")}};
}

// The custom categories and the five stores of the writing reference.
inline QList<testenv::StoreMessage> reference_store_messages(const BookPaths& paths) {
    return {{paths.custom_categories(), utf8("無法讀取自訂分類：")},
            {paths.novel(), utf8("無法讀取小說資料：")},
            {paths.characters(), utf8("無法讀取人物資料：")},
            {paths.world(), utf8("無法讀取設定資料庫：")},
            {paths.map(), utf8("無法讀取地圖資料：")},
            {paths.story_design(), utf8("無法讀取故事設計資料：")}};
}
