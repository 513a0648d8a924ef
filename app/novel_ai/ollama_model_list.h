#pragma once
// The model list of an Ollama server (GET /api/tags), read strictly: the small-model context
// organiser asks it before every use of a small model and must tell "not installed" apart from "no
// list". Only the names are read.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace ollama_model_list {

// Bytes of a list that are read; a longer one is refused.
inline constexpr qint64 MAX_BYTES = 2000000;

// The list address of a generate endpoint: its scheme and host with port as written, then
// "/api/tags" (path, query and fragment dropped). ValueError when the text has no host.
QString tags_url(const QString& endpoint);

// The model names of a list reply, in its order: each entry's `name`, else its `model`, trimmed;
// entries where both are empty are skipped. RuntimeError "Ollama 模型清單無法讀取：" and a short
// reason for more than MAX_BYTES bytes, text that is not JSON, and JSON of another shape (no
// object, no `models` list, an entry that is no object).
QStringList read(const QByteArray& body);

// GET of the list of the server of `endpoint`, which the caller has checked against the endpoint
// rule. RuntimeError "無法讀取 Ollama 模型清單，請確認 Ollama 已啟動" when the server cannot be
// reached or sends nothing within `timeout` seconds of a wait; RuntimeError
// "Ollama 模型清單無法讀取：" and the reason for an error status, a broken reply and what read()
// refuses.
QStringList fetch(const QString& endpoint, double timeout);

}  // namespace ollama_model_list
