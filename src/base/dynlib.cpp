/*
 * Wraps dlopen and dlsym. open returns the first name that loads and names every name it tried on
 * failure; lookup resolves one symbol for the typed symbol template.
 */
#include "base/dynlib.hpp"

#include <dlfcn.h>

namespace base {

Result<DynLib> DynLib::open(std::initializer_list<const char*> names) {
    std::string tried;
    for (const char* name : names) {
        if (void* h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return DynLib(h, name);
        if (!tried.empty()) tried += ", ";
        tried += name;
    }
    // dlerror describes only the most recent failure, so the reason given is that of the last name
    // tried.
    const char* why = ::dlerror();
    return fail("load " + tried + (why ? std::string(": ") + why : std::string()));
}

Result<void*> DynLib::lookup(const char* symbol) const {
    ::dlerror();
    void* p = ::dlsym(handle_, symbol);
    if (!p) return fail("load " + name_ + ": missing symbol " + symbol);
    return p;
}

}  // namespace base
