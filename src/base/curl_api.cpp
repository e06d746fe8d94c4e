#include "base/curl_api.hpp"

#include "base/dynlib.hpp"

namespace base::curl {

namespace {

#ifdef __APPLE__
// The system's own copy by full path: dyld looks for a bare name in the
// working directory and under /usr/local/lib too.
constexpr const char* kLibrary = "/usr/lib/libcurl.4.dylib";
#else
constexpr const char* kLibrary = "libcurl.so.4";
#endif

Result<Api> load() {
    auto lib = DynLib::open({kLibrary});
    if (!lib) return fail(lib.error());
    Api a{};
    SymbolBinder symbols(*lib);
    symbols.bind("curl_easy_init", a.easy_init)
        .bind("curl_easy_setopt", a.easy_setopt)
        .bind("curl_easy_getinfo", a.easy_getinfo)
        .bind("curl_easy_strerror", a.easy_strerror)
        .bind("curl_easy_cleanup", a.easy_cleanup)
        .bind("curl_multi_init", a.multi_init)
        .bind("curl_multi_add_handle", a.multi_add_handle)
        .bind("curl_multi_remove_handle", a.multi_remove_handle)
        .bind("curl_multi_perform", a.multi_perform)
        .bind("curl_multi_poll", a.multi_poll)
        .bind("curl_multi_wakeup", a.multi_wakeup)
        .bind("curl_multi_info_read", a.multi_info_read)
        .bind("curl_multi_strerror", a.multi_strerror)
        .bind("curl_multi_cleanup", a.multi_cleanup)
        .bind("curl_slist_append", a.slist_append)
        .bind("curl_slist_free_all", a.slist_free_all)
        .bind("curl_version_info", a.version_info);
    if (auto st = symbols.status(); !st) return fail(st.error());
    auto init = lib->symbol<decltype(::curl_global_init)>("curl_global_init");
    if (!init) return fail(init.error());
    if (CURLcode rc = (*init)(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        return fail("initialise " + lib->name() + ": " + a.easy_strerror(rc));
    return a;
}

}  // namespace

Result<const Api*> api() {
    // A function-local static runs the loading and curl_global_init exactly
    // once, even when two threads make their first request together.
    static const Result<Api> loaded = load();
    if (!loaded) return fail(loaded.error());
    return &*loaded;
}

}  // namespace base::curl
