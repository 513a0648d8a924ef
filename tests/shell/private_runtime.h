#pragma once
// The windows of these tests run as source runs of a private checkout in the test's own home, so
// that what every book shares (the article database above all) is never the real checkout's.
#include "app/runtime_paths.h"
#include "tests/support/test_env.h"

inline void use_private_runtime() {
    set_runtime_override(RuntimeOverride{QString(), testenv::home() + QStringLiteral("/checkout"), false});
}
