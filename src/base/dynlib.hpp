#pragma once

#include <initializer_list>
#include <optional>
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

// Fills a table of function pointers from one library: each `bind` stores a
// symbol in its slot; after the first missing one the rest are skipped and
// `status` reports it.
class SymbolBinder {
public:
    explicit SymbolBinder(const DynLib& lib) : lib_(lib) {}

    template <class F>
    SymbolBinder& bind(const char* name, F*& slot) {
        if (error_) return *this;
        auto p = lib_.symbol<F>(name);
        if (p) slot = *p;
        else error_ = p.error();
        return *this;
    }

    Status status() const {
        if (error_) return fail(*error_);
        return {};
    }

private:
    const DynLib& lib_;
    std::optional<Error> error_;
};

}  // namespace base
