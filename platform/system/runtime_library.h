#pragma once
// A shared library opened at run time rather than at the program's start, and its functions by
// name. Opened libraries stay open for the life of the process, as linked ones would.
#include <dlfcn.h>

// Null when the library cannot be opened.
inline void* OpenRuntimeLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

// Sets function to the library's function of that name; false when it has none.
template <typename Function> bool ResolveFunction(void* library, const char* name, Function& function) {
    function = library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
    return function != nullptr;
}
