#pragma once
// Addresses from outside (search results, library entries) open in the system browser only when
// the parsed address is HTTPS with a host: a result's text could otherwise start a local file, a
// script scheme or another program's URL handler.
#include <QString>
#include <QUrl>

#include <functional>

// Whether `url` parses (strictly) as an https address with a host and without a user part.
bool is_openable_https(const QString& url);
// Opens the address in the system browser when is_openable_https; false (nothing opened) otherwise.
bool open_https_in_browser(const QString& url);

// What opens an address (the system browser unless a test installed another); nullptr restores it.
using BrowserOpener = std::function<void(const QUrl&)>;
void set_browser_opener(BrowserOpener opener);
