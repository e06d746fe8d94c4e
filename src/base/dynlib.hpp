#pragma once

#include <initializer_list>
#include <string>

#include "base/error.hpp"

namespace base {

// A shared library opened on first use. The launcher maps libcurl, libarchive
// and libqrencode only on the paths that need them, so a warm launch pays
// nothing for them.
class DynLib {
public:
    // Tries each file name in order; the handle lives until the process ends.
    static Result<DynLib> open(std::initializer_list<const char*> names);

    // The symbol's address cast to `F*`, or an error naming the symbol.
    template <class F>
    Result<F*> symbol(const char* name) const {
        auto p = lookup(name);
        if (!p) return fail(p.error());
        return reinterpret_cast<F*>(*p);
    }

    const std::string& name() const { return name_; }

private:
    DynLib(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
    Result<void*> lookup(const char* symbol) const;
    void* handle_ = nullptr;
    std::string name_;
};

}  // namespace base
