#pragma once
// A small book for the AI creation centre's tests: three chapters with a sentence repeated (twice
// in chapter 1, once in chapter 3), the nested names 林 and 林夜, a location, a timeline entry and
// a foreshadow.
#include "tests/novel_context/context_book.h"

namespace workspace_book {

using namespace context_book;

struct WorkspaceBook : ContextBook {
    WorkspaceBook() {
        novel({chapter("k1", "雨夜", "林夜走進城門。林夜握緊長劍，雨水滴落在石板路上。\n林夜握緊長劍，雨水滴落在石板路上。"),
               chapter("k2", "出城", "蘇晴等在城外。", "離開王都"),
               chapter("k3", "決戰", "林夜握緊長劍，雨水滴落在石板路上！\u3000大家都沉默。")});
        Character::Init ye;
        ye.alias = QStringLiteral("夜哥");
        ye.role = QStringLiteral("主角");
        ye.abilities = QStringLiteral("劍術、火焰");
        ye.age = QStringLiteral("17");
        ye.custom_fields = {{QStringLiteral("血型"), QStringLiteral("O")}};
        Character::Init lin;
        lin.role = QStringLiteral("配角");
        characters({person("c_lin", "林", lin), person("c_ye", "林夜", ye), person("c_su", "蘇晴")});
        world({world_entry("w1", "location", "王都", {{"climate", "多雨"}, {"notes", ""}}),
               world_entry("w2", "location", "北境"), world_entry("w3", "timeline", "雨夜之戰", {{"time", "三年前"}})});
        StoryDesignDocument plan;
        ForeshadowItem::Init hint;
        hint.title = QStringLiteral("斷劍");
        hint.planted_chapter = QStringLiteral("1");
        hint.status = QStringLiteral("planted");
        plan.foreshadows = {ForeshadowItem(hint)};
        design(plan);
    }
};

}  // namespace workspace_book
