/*
 * Plays back a queue of steps, one per generate() call, with all state under one mutex so a test
 * and a worker thread can add steps, release held answers and read the record at the same time. A
 * call is recorded before its step is taken, so even a call the script cannot answer shows up in
 * calls().
 */
#include "tests/support/scripted_provider.h"

#include "app/common/errors.h"

#include <QMutexLocker>
#include <QThread>

void ScriptedProvider::add(const Step& step) {
    QMutexLocker lock(&mutex_);
    steps_.append(step);
}

void ScriptedProvider::release() {
    QMutexLocker lock(&mutex_);
    released_ = true;
}

QList<ScriptedProvider::Call> ScriptedProvider::calls() const {
    QMutexLocker lock(&mutex_);
    return calls_;
}

bool ScriptedProvider::waiting() const {
    QMutexLocker lock(&mutex_);
    return waiting_;
}

QString ScriptedProvider::generate(const QString& prompt, int num_ctx, int num_predict, double timeout,
                                   const std::function<bool()>& cancel_check) {
    Step step;
    {
        QMutexLocker lock(&mutex_);
        calls_.append(Call{prompt, num_ctx, num_predict, timeout, bool(cancel_check)});
        if (steps_.isEmpty()) throw RuntimeError(QStringLiteral("測試腳本沒有準備更多回答。"));
        step = steps_.takeFirst();
        if (step.wait_for_cancel) waiting_ = true;
    }
    if (step.wait_for_cancel) {
        // Without a cancel check such a wait could never end, so it fails at once.
        if (!step.answer_after_wait && !cancel_check) throw RuntimeError(QStringLiteral("測試腳本等待停止，但呼叫沒有 cancel_check。"));
        for (;;) {
            {
                QMutexLocker lock(&mutex_);
                // released_ is never reset: one release() frees this and every later held answer.
                if (step.answer_after_wait && released_) break;
            }
            if (!step.answer_after_wait && cancel_check && cancel_check())
                throw GenerationCancelledError(QStringLiteral("AI 回答已停止"));
            // Polls without the lock held so release() can take it meanwhile.
            QThread::msleep(2);
        }
    }
    if (!step.error.isEmpty()) throw RuntimeError(step.error);
    return step.answer;
}
