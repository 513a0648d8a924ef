#include "app/common/ids.h"

#include "app/common/json_text.h"

#include <QUuid>

QString new_id() { return QUuid::createUuid().toString(QUuid::Id128); }

QString random_hex(int n) { return new_id().left(n); }

QString missing_record_id(qsizetype position, const ordered_json& record, const char* id_key) {
    const auto id = record.find(id_key);
    if (id != record.end() && json_is_truthy(*id)) return QString();
    // A fixed namespace of this program's own; the content in its canonical (sorted-key) form.
    static const QUuid stored_records_namespace(QStringLiteral("{6b0f3c1e-58d2-4e7a-9c41-2f5d8a7e3b90}"));
    QByteArray seed = QByteArray::number(position);
    seed += '\n';
    seed += dump_json_bytes(record, JsonTextOptions::canonical());
    return QUuid::createUuidV5(stored_records_namespace, seed).toString(QUuid::Id128);
}
