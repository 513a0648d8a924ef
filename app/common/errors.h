#pragma once
// The program's error types. Every message is the Traditional Chinese text the author sees.
#include <QString>
#include <stdexcept>

class ValueError : public std::invalid_argument {
public:
    explicit ValueError(const QString& message)
        : std::invalid_argument(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

class RuntimeError : public std::runtime_error {
public:
    explicit RuntimeError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// A model answer that holds no readable JSON object (a format failure, but a value error by kind).
class AIJSONParseError : public ValueError {
public:
    using ValueError::ValueError;
};

// The author stopped an AI answer: "AI 回答已停止".
class GenerationCancelledError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

// The protected key store could not save, read or delete a key.
class SecretStoreError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

// The message of any exception as shown to the author: ours carry Chinese text, the JSON library's
// failures and a lack of memory are said in Chinese, others give their what().
QString error_message(const std::exception& error);
