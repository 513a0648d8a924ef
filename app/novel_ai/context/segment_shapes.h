#pragma once
// Whether a payload read from a segment file has exactly the shape that the segment's builder
// writes (every key its readers look up, with the kind of value they expect). A payload of any
// other shape, a damaged or hand-edited file or one of an older layout, is not used: the segment
// is rebuilt, so no reader ever meets a value it cannot take.
#include "app/common/json_text.h"

#include <QString>

bool segment_payload_has_shape(const QString& segment, const ordered_json& data);
