#pragma once
// A provider that gives the fuzzer's input as the answer of every call (the first and any repair),
// so that an AI reader sees the input both ways.
#include "app/novel_ai/novel_provider.h"

#include <QString>

class EchoProvider : public NovelProvider {
public:
    explicit EchoProvider(QString answer) : answer_(std::move(answer)) {}
    QString generate(const QString&, int, int, double, const std::function<bool()>&) override { return answer_; }

private:
    QString answer_;
};
