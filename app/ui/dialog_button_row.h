#pragma once
// The "儲存" and "取消" buttons that end the record forms, at the right of their last row.
class QHBoxLayout;
class QPushButton;

// Creates both buttons (stored in `save` and `cancel`) and returns the row holding them; the form
// connects them, since "儲存" runs its own checks before the form may close.
QHBoxLayout* save_cancel_row(QPushButton*& save, QPushButton*& cancel);
