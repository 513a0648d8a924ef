#include "app/common/ids.h"

#include "app/common/json_text.h"

#include <QUuid>

namespace {

// The namespace of the name-based ids of records stored without one (itself a random UUID, fixed).
const QUuid STABLE_RECORD_NAMESPACE(QStringLiteral("{6f1d2c8e-4b7a-4e59-9c3d-2a8b5e7f1c40}"));

}  // namespace

QString new_id() { return QUuid::createUuid().toString(QUuid::Id128); }

QString random_hex(int n) { return new_id().left(n); }

QString stable_record_id(qsizetype position, const ordered_json& record) {
    std::string name = std::to_string(position);
    name.push_back(':');
    dump_json_into(name, record, JsonTextOptions::canonical());
    return QUuid::createUuidV5(STABLE_RECORD_NAMESPACE, QByteArray::fromRawData(name.data(), static_cast<qsizetype>(name.size())))
        .toString(QUuid::Id128);
}
