/*
 * Gates writes to one store. ensure_writable refuses while a read is pending or after a read
 * failed. mark_failed and mark_read also set or clear the page's failure line through
 * store_failures.
 */
#include "app/ui/store_read_guard.h"

#include "app/ui/prompter.h"
#include "app/ui/store_failures.h"

StoreReadGuard::StoreReadGuard(QString what, QString file_name)
    : what_(std::move(what)), file_name_(std::move(file_name)) {}

QString StoreReadGuard::refusal_text() const {
    return what_ + QStringLiteral("讀取失敗，為避免覆蓋原檔，請修正 ") + file_name_ + QStringLiteral(" 後重新載入。");
}

bool StoreReadGuard::ensure_writable(QWidget* parent) const {
    // Checked before read_failed_, so a pending read gives the wait message even when the previous
    // read failed.
    if (reading_) {
        prompter().warning(parent, QStringLiteral("無法編輯"),
                           what_ + QStringLiteral("尚在讀取中，請等讀取完成後再編輯。"));
        return false;
    }
    if (!read_failed_) return true;
    prompter().warning(parent, QStringLiteral("無法編輯"), refusal_text());
    return false;
}

void StoreReadGuard::mark_failed(QWidget* page, const QString& title, const QString& message) {
    read_failed_ = true;
    // A finished read, failed or not, ends the reading state, so the refusal switches from "still
    // reading" to what to mend.
    reading_ = false;
    store_failures::report(page, title, file_name_, message);
}

void StoreReadGuard::mark_read(QWidget* page) {
    read_failed_ = false;
    reading_ = false;
    store_failures::clear(page, file_name_);
}
