#include "app/common/ids.h"

#include <QUuid>

QString new_id() { return QUuid::createUuid().toString(QUuid::Id128); }

QString random_hex(int n) { return new_id().left(n); }
