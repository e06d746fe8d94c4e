#include "base/curl_api.hpp"

#include "base/dynlib.hpp"

namespace base::curl {

namespace {

#ifdef __APPLE__
constexpr const char* kLibrary = "libcurl.4.dylib";
#else
constexpr const char* kLibrary = "libcurl.so.4";
#endif

template <class F>
Status resolve(const DynLib& lib, const char* name, F*& slot) {
    auto p = lib.symbol<F>(name);
    if (!p) return fail(p.error());
    slot = *p;
    return {};
}

Result<Api> load() {
    auto lib = DynLib::open({kLibrary});
    if (!lib) return fail(lib.error());
    Api a{};
    for (auto st : {
             resolve(*lib, "curl_easy_init", a.easy_init),
             resolve(*lib, "curl_easy_setopt", a.easy_setopt),
             resolve(*lib, "curl_easy_getinfo", a.easy_getinfo),
             resolve(*lib, "curl_easy_strerror", a.easy_strerror),
             resolve(*lib, "curl_easy_cleanup", a.easy_cleanup),
             resolve(*lib, "curl_multi_init", a.multi_init),
             resolve(*lib, "curl_multi_add_handle", a.multi_add_handle),
             resolve(*lib, "curl_multi_remove_handle", a.multi_remove_handle),
             resolve(*lib, "curl_multi_perform", a.multi_perform),
             resolve(*lib, "curl_multi_poll", a.multi_poll),
             resolve(*lib, "curl_multi_wakeup", a.multi_wakeup),
             resolve(*lib, "curl_multi_info_read", a.multi_info_read),
             resolve(*lib, "curl_multi_strerror", a.multi_strerror),
             resolve(*lib, "curl_multi_cleanup", a.multi_cleanup),
             resolve(*lib, "curl_slist_append", a.slist_append),
             resolve(*lib, "curl_slist_free_all", a.slist_free_all),
             resolve(*lib, "curl_version_info", a.version_info),
         }) {
        if (!st) return fail(st.error());
    }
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
