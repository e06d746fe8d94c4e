/*
 * Supplies the Linux Sha256 by calling OpenSSL's libcrypto through function pointers bound at run
 * time. The library and its six EVP symbols are loaded on the first create(), and that result,
 * failure included, is kept for the process. Each hasher owns one digest context and refers to the
 * shared function table.
 */
#include "selfupdate/sha256.hpp"

#include "base/dynlib.hpp"

namespace selfupdate {

namespace {

// OpenSSL's EVP digest interface, declared here so that no OpenSSL header is
// needed to build: libcrypto is only opened on the path that hashes a release.
struct EvpMd;
struct EvpMdCtx;
struct Engine;

struct Crypto {
    EvpMdCtx* (*ctx_new)();
    void (*ctx_free)(EvpMdCtx*);
    const EvpMd* (*sha256)();
    int (*init_ex)(EvpMdCtx*, const EvpMd*, Engine*);
    int (*update)(EvpMdCtx*, const void*, size_t);
    int (*final_ex)(EvpMdCtx*, unsigned char*, unsigned int*);
};

base::Result<Crypto> load() {
    auto lib = base::DynLib::open({"libcrypto.so.3"});
    if (!lib) return base::fail(lib.error());
    Crypto c{};
    base::SymbolBinder symbols(*lib);
    symbols.bind("EVP_MD_CTX_new", c.ctx_new)
        .bind("EVP_MD_CTX_free", c.ctx_free)
        .bind("EVP_sha256", c.sha256)
        .bind("EVP_DigestInit_ex", c.init_ex)
        .bind("EVP_DigestUpdate", c.update)
        .bind("EVP_DigestFinal_ex", c.final_ex);
    // The binder is checked once, after the whole chain, so a missing symbol fails the load as a
    // whole.
    if (auto st = symbols.status(); !st) return base::fail(st.error());
    return c;
}

base::Result<const Crypto*> crypto() {
    // Not retried: a load that failed once keeps failing with the same error.
    static const base::Result<Crypto> loaded = load();
    if (!loaded) return base::fail(loaded.error());
    return &*loaded;
}

class EvpSha256 final : public Sha256 {
public:
    EvpSha256(const Crypto& c, EvpMdCtx* ctx) : c_(c), ctx_(ctx) {}
    ~EvpSha256() override { c_.ctx_free(ctx_); }

    base::Status update(const void* data, size_t size) override {
        if (c_.update(ctx_, data, size) != 1) return base::fail("sha256: digest update failed");
        return {};
    }
    base::Result<std::array<uint8_t, 32>> finish() override {
        std::array<uint8_t, 32> out{};
        unsigned int len = 0;
        if (c_.final_ex(ctx_, out.data(), &len) != 1 || len != out.size()) return base::fail("sha256: digest failed");
        return out;
    }

private:
    // A reference into the static table held by crypto(), which outlives every hasher.
    const Crypto& c_;
    EvpMdCtx* ctx_;
};

}  // namespace

base::Result<std::unique_ptr<Sha256>> Sha256::create() {
    auto c = crypto();
    if (!c) return base::fail(c.error());
    EvpMdCtx* ctx = (*c)->ctx_new();
    if (!ctx) return base::fail("sha256: cannot create a digest context");
    // The hasher takes ownership before init, so if init fails its destructor frees the context
    // when the unique_ptr goes out of scope.
    auto hasher = std::make_unique<EvpSha256>(**c, ctx);
    if ((*c)->init_ex(ctx, (*c)->sha256(), nullptr) != 1) return base::fail("sha256: digest init failed");
    return std::unique_ptr<Sha256>(std::move(hasher));
}

}  // namespace selfupdate
