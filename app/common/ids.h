#pragma once
#include <QString>

// 32 lower-case hex digits of a random UUID.
QString new_id();
// n lower-case hex digits taken from a random UUID (n <= 32).
QString random_hex(int n);
