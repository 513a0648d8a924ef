#pragma once
// A story-design proposal drawn from the author's own chapters, by the AI from the evidence packet
// or by rules alone from a fast scan. It is only a preview: the author picks what of it the merge
// writes into the design.
#include "app/story_design/story_design_document.h"
#include "app/style_library/own_work_style_analyzer.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <variant>

// The source of a proposal built by rules alone from a fast scan of own chapters.
struct FastStorySource {
    QString book_title;
    QString scope_label;
    QString source_key;  // "fast:" and the scan's source digest
};

struct OwnWorkStoryProposal {
    // The AI route's source (its digest tells whether the chapters changed meanwhile) or the rule
    // route's.
    std::variant<OwnWorkSource, FastStorySource> source;
    StoryBlueprint blueprint;
    StyleProfile style;
    QList<PlotBeat> beats;  // in the model's order
    QList<ForeshadowItem> foreshadows;
    QStringList warnings;

    QString book_title() const;
    QString scope_label() const;
    // "故事藍圖 1｜文筆風格 1｜大綱節點 N｜伏筆 M": the blueprint and the style always count as one.
    QString counts_text() const;
    // The sections with content, or "沒有分析出可加入的故事設計。".
    QString preview_text() const;
};
Q_DECLARE_METATYPE(OwnWorkStoryProposal)
