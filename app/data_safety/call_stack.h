#pragma once
// The calling thread's call stack as readable lines, for crash logs.
#include <QStringList>

namespace call_stack {

// The frames outward from the caller of `own` (most recent first): `own` is the function of the
// caller's that asks for the stack (a crash reporter's), or this one when none is given. The
// frames left out are found by the functions they lie in, not counted: what runs between the
// stack walk and its caller differs between builds (a sanitizer's interceptor of the walk, say).
// One line per frame, "file(function+0x1f) [0xaddr]" with the function's readable name, or
// "file(+0xoffset) [0xaddr]" (the offset in the file, for addr2line) when no symbol contains it.
// When no frame can be told to lie in `own` (a file without symbols), the stack starts at this
// function's caller.
//
// Names come from the file's full symbol table where it has one, which also names functions of
// internal linkage and the parts a compiler splits off (a catch handler's "[clone .cold]"), else
// from its exported symbols (the program is linked to export its own functions for this).
QStringList frames(const void* own = nullptr);

// The readable form of a mangled C++ name (the name itself when it is none).
QString demangled(const char* name);

}  // namespace call_stack
