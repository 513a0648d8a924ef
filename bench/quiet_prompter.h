#pragma once
// A prompter for page benchmarks: every message box is answered at once; the last title is kept.
#include "app/ui/prompter.h"

class QuietPrompter : public Prompter {
public:
    QString last_title;
    void information(QWidget*, const QString& title, const QString&) override { last_title = title; }
    void warning(QWidget*, const QString& title, const QString&) override { last_title = title; }
    void critical(QWidget*, const QString& title, const QString&) override { last_title = title; }
};
