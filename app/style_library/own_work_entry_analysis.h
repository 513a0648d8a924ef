#pragma once
// What the article database page needs around an AI style analysis that is not the analysis
// itself: the source of one stored entry, the entry that a result of a selected entry becomes, and
// where the own-work result of the same chapters was stored before.
#include "app/style_library/own_work_style_analyzer.h"
#include "app/style_library/style_reference.h"

#include <QList>
#include <QString>

namespace own_work_entry {

inline const QString ENTRY_SCOPE_LABEL = QStringLiteral("資料庫文章技巧分析");
inline const QString ANALYSED_NOTE = QStringLiteral("由 Solvane AI 分析成伏筆、敘事、鉤子、文風與人物塑造技巧卡。");

// The source of an analysis of one entry's article: its author, title and genre; the key is its
// source key, or its id when it has none; the digest covers the whole article; the model reads
// the first 80,000 characters, the excerpt is the first 6,000; one chapter.
OwnWorkSource entry_source(const StyleReference& entry);

// `entry` with the analysis written into it: the style traits of the analysis; the five craft
// cards (foreshadows; narration and rhythm; rhythm; prose and imagery; dialogue and the reusable
// rules; each pair joined by a line break, empty parts left out); `enabled`; the notes followed
// by ANALYSED_NOTE (cut to the notes' limit); no source key, so that the mirroring of a chapter
// does not undo the cards at its next sync; updated now. Every other field stays. ValueError when
// the record refuses the result.
StyleReference with_analysis(const StyleReference& entry, const OwnWorkAnalysis& analysis, bool enabled);

// The position of the first entry whose source holds `source_key`, or -1.
qsizetype find_by_source_key(const QList<StyleReference>& entries, const QString& source_key);

}  // namespace own_work_entry
