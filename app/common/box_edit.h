#pragma once
// A plain-text box (QPlainTextEdit) does not give back the text it was given: it returns a no-break
// space as a space and every break it knows (CR, CR LF, U+2028, U+2029, and Qt's frame marks
// U+FDD0 and U+FDD1) as LF. A page that shows a text for the author to edit before writing it must
// therefore judge "edited" against what the box showed right after the text was put in, never
// against the text itself, and must keep the text's own characters wherever the author changed
// nothing: otherwise a draft accepted untouched would be written changed and taken for an edit.
#include <QString>

namespace box_edit {

// The text to write after the author worked on a box that was given `given` and showed `shown`
// right after; `now` is what the box holds at the end.
// - `now` equal to `shown` (untouched, or every edit undone): `given` itself.
// - Otherwise `now`, except that each line the author left as shown is `given`'s own line, with its
//   own characters and, where the next line is left as shown too, its own line break.
// - When `shown` is not what a box makes of `given`, `now` as it stands.
QString text_to_write(const QString& given, const QString& shown, const QString& now);

}  // namespace box_edit
