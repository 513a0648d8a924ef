#include "app/ui/store_read_guard.h"

#include "app/ui/prompter.h"

StoreReadGuard::StoreReadGuard(QString what, QString file_name)
    : what_(std::move(what)), file_name_(std::move(file_name)) {}

QString StoreReadGuard::refusal_text() const {
    return what_ + QStringLiteral("讀取失敗，為避免覆蓋原檔，請修正 ") + file_name_ + QStringLiteral(" 後重新載入。");
}

bool StoreReadGuard::ensure_writable(QWidget* parent) const {
    if (!read_failed_) return true;
    prompter().warning(parent, QStringLiteral("無法編輯"), refusal_text());
    return false;
}
