/*
 * Checks addresses before they open: only strict-parsing https with a host and no user part
 * passes, and open_https_in_browser repeats that check before the installed opener or
 * QDesktopServices gets the address.
 */
#include "app/research/https_link_guard.h"

#include <QDesktopServices>

namespace {

BrowserOpener& installed_opener() {
    static BrowserOpener opener;
    return opener;
}

}  // namespace

bool is_openable_https(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty() &&
           parsed.userInfo().isEmpty();
}

bool open_https_in_browser(const QString& url) {
    if (!is_openable_https(url)) return false;
    const QUrl parsed(url, QUrl::StrictMode);
    // An empty std::function tests false, so set_browser_opener(nullptr) falls back to the system
    // browser.
    if (installed_opener()) {
        installed_opener()(parsed);
    } else {
        QDesktopServices::openUrl(parsed);
    }
    return true;
}

void set_browser_opener(BrowserOpener opener) { installed_opener() = std::move(opener); }
