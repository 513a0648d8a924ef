#pragma once
// A fake Ollama server for the AI creation centre's pages: each generate call takes the next
// scripted answer; while `held` is set an answer waits (bounded) until release(), so a test sees
// the page busy.
#include "app/novel_ai/ollama_novel_provider.h"
#include "tests/support/fake_http_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace workspace_book {

struct ModelServer {
    ModelServer() {
        server.route("POST", "/api/generate", [this](const RecordedRequest&) {
            for (int i = 0; i < 1000 && held && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            QMutexLocker hold(&lock);
            const QString text = answers.isEmpty() ? QStringLiteral("（沒有腳本）") : answers.takeFirst();
            return FakeReply::json(QJsonDocument(QJsonObject{{"response", text}, {"done", true}}).toJson(QJsonDocument::Compact));
        });
    }
    std::shared_ptr<NovelProvider> provider() const {
        return std::make_shared<OllamaNovelProvider>("qwen-test", server.url("/api/generate"));
    }
    void answer(const QString& text) {
        QMutexLocker hold(&lock);
        answers.append(text);
    }
    void release() { released = true; }

    FakeHttpServer server;
    QMutex lock;
    QStringList answers;
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
};

}  // namespace workspace_book
