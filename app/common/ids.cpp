/*
 * Makes identifiers: random ones from a UUID's 32 hex digits, and repeatable ones hashed from a
 * record's position and canonical JSON.
 */
#include "app/common/ids.h"

#include "app/common/hashing.h"

#include <QUuid>

QString new_id() { return QUuid::createUuid().toString(QUuid::Id128); }

// Asking for more than 32 characters still yields only 32.
QString random_hex(int n) { return new_id().left(n); }

QString derived_record_id(qsizetype position, const ordered_json& record) {
    QByteArray seed = QByteArray::number(position);
    seed += '\n';
    seed += dump_json_bytes(record, JsonTextOptions::canonical());
    return sha256_hex(seed).left(32);
}
