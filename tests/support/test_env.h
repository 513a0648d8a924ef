#pragma once
// Test fixtures: every test program runs with HOME, LOCALAPPDATA and the settings store pointed
// at a private temporary folder (set up by the shared main before QApplication exists).
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testenv {

// The private home folder of this test process.
QString home();

// Writes bytes to path (creating folders); fails the test on error.
void write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);

// Removes every key of the application's settings store.
void clear_settings();

}  // namespace testenv

// A fresh temporary folder for one test case.
class TempFolder {
public:
    TempFolder();
    QString path() const { return dir_.path(); }
    QString file(const QString& relative) const { return dir_.filePath(relative); }

private:
    QTemporaryDir dir_;
};
