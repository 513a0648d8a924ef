#pragma once
// Runs the settings page's connection test on its own thread: one short generate call on a
// provider built beforehand on the GUI thread. The call can be stopped with requestInterruption().
#include <QString>
#include <QThread>

#include <memory>

class NovelProvider;

class ProviderTestWorker : public QThread {
    Q_OBJECT
public:
    static inline const QString PROMPT = QStringLiteral("請只回答：連線成功");
    static constexpr int NUM_CTX = 2048;
    static constexpr int NUM_PREDICT = 40;
    static constexpr double TIMEOUT = 90;

    explicit ProviderTestWorker(std::shared_ptr<NovelProvider> provider, QObject* parent = nullptr);

signals:
    void test_passed(const QString& answer);
    void test_failed(const QString& message);

protected:
    void run() override;

private:
    std::shared_ptr<NovelProvider> provider_;
};
