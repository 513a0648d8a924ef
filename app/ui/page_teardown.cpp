/*
 * Cuts every connection from the page's descendants, found recursively, to the page itself.
 */
#include "app/ui/page_teardown.h"

#include <QObject>

void disconnect_descendants(QObject* page) {
    for (QObject* child : page->findChildren<QObject*>()) QObject::disconnect(child, nullptr, page, nullptr);
}
