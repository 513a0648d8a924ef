#pragma once
// An engine of the staged workflow built on a test book with its own canonical lock engine and a
// scripted provider, as the revision and supervision stages are made by the workflow engine.
#include "app/novel_ai/context/canonical_lock_engine.h"
#include "tests/novel_context/context_book.h"
#include "tests/support/scripted_provider.h"

#include <memory>

namespace workflow_fixture {

// n copies of one character: a text of exactly n counted characters.
inline QString chars(int n) {
    return QString(n, u'字');
}

template <typename Engine>
struct CanonEngineFixture {
    explicit CanonEngineFixture(const context_book::ContextBook& book)
        : canon(book.root), provider(std::make_shared<ScriptedProvider>()), engine(book.root, canon, provider) {}
    void answers(const QStringList& texts) {
        for (const QString& text : texts) provider->add(ScriptedProvider::answer(text));
    }
    CanonicalLockEngine canon;
    std::shared_ptr<ScriptedProvider> provider;
    Engine engine;
};

}  // namespace workflow_fixture
