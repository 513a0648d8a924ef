#pragma once
// Answers the forms a page opens in a test: each form gets the next queued fill, then its save
// button is pressed; a form still open afterwards (the page refused the save) is counted and closed.
#include <gtest/gtest.h>

#include <QList>

#include <functional>

namespace testenv {

template <typename Dialog>
std::function<void(Dialog*)> fill_and_save(QList<std::function<void(Dialog&)>>& fills, int& left_open) {
    return [&fills, &left_open](Dialog* dialog) {
        ASSERT_FALSE(fills.isEmpty()) << "a form opened that the test did not expect";
        fills.takeFirst()(*dialog);
        dialog->save_button->click();
        if (dialog->isVisible()) {
            ++left_open;
            dialog->reject();
        }
    };
}

}  // namespace testenv
