/*
 * Builds save and cancel buttons, pushed right by a leading stretch; nothing has a parent until
 * the caller adds the row.
 */
#include "app/ui/dialog_button_row.h"

#include <QHBoxLayout>
#include <QPushButton>

QHBoxLayout* save_cancel_row(QPushButton*& save, QPushButton*& cancel) {
    save = new QPushButton(QStringLiteral("儲存"));
    cancel = new QPushButton(QStringLiteral("取消"));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(save);
    row->addWidget(cancel);
    return row;
}
