#pragma once
// Small builders shared by the story design tests.
#include "app/common/json_text.h"
#include "app/story_design/story_design_document.h"
#include "tests/common/qstring_printer.h"
#include "tests/support/test_env.h"

#include <QString>

namespace story_design_test {

using testenv::OLD_TIME;

// A beat with a fixed id and times, so that files and orders are predictable.
inline PlotBeat beat(const QString& title, const QString& id, int order = 1) {
    PlotBeat::Init init;
    init.title = title;
    init.order = order;
    init.beat_id = id;
    init.created_at = OLD_TIME;
    init.updated_at = OLD_TIME;
    return PlotBeat(std::move(init));
}

inline ForeshadowItem foreshadow(const QString& title, const QString& id) {
    ForeshadowItem::Init init;
    init.title = title;
    init.item_id = id;
    init.created_at = OLD_TIME;
    init.updated_at = OLD_TIME;
    return ForeshadowItem(std::move(init));
}

inline ordered_json parsed(const char* json) { return ordered_json::parse(json); }

}  // namespace story_design_test
