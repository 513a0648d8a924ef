#pragma once
// The calling thread's call stack as readable lines, for crash logs.
#include <QStringList>

namespace call_stack {

// The frames from the function that calls this one outward (most recent first), the first `skip`
// of them left out: one line per frame, "file(function+0x1f) [0xaddr]" with the function's readable name, or
// "file(+0xoffset) [0xaddr]" (the offset in the file, for addr2line) when no symbol contains it.
//
// Names come from the file's full symbol table where it has one, which also names functions of
// internal linkage and the parts a compiler splits off (a catch handler's "[clone .cold]"), else
// from its exported symbols (the program is linked to export its own functions for this).
QStringList frames(int skip = 0);

// The readable form of a mangled C++ name (the name itself when it is none).
QString demangled(const char* name);

}  // namespace call_stack
