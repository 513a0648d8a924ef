#pragma once
// Qt deletes a page's child widgets in ~QWidget, after the page's own destructor has run and its
// members are gone, and children still send signals on the way out: a focused field its
// editingFinished as the focus leaves, a graphics scene its selectionChanged as it clears, a list or
// tab widget a change of its current row. Delivered to the page, such a signal runs a slot on a
// half-destroyed object, which reads freed members and may even save into a book that is being
// closed. Every page's destructor therefore first cuts the connections from its descendants to it.
class QObject;

// Disconnects every signal of every descendant of `page` from `page` (slots and functors whose
// context is `page`).
void disconnect_descendants(QObject* page);
