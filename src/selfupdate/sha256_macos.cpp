#include "selfupdate/sha256.hpp"

#include <CommonCrypto/CommonDigest.h>

#include <algorithm>
#include <limits>

namespace selfupdate {

namespace {

// CommonCrypto is part of every macOS system, unlike an OpenSSL a program may load.
class CommonSha256 final : public Sha256 {
public:
    CommonSha256() { CC_SHA256_Init(&ctx_); }

    base::Status update(const void* data, size_t size) override {
        const auto* p = static_cast<const unsigned char*>(data);
        // CC_LONG is 32 bits wide.
        while (size > 0) {
            CC_LONG n = static_cast<CC_LONG>(std::min<size_t>(size, std::numeric_limits<CC_LONG>::max()));
            CC_SHA256_Update(&ctx_, p, n);
            p += n;
            size -= n;
        }
        return {};
    }
    base::Result<std::array<uint8_t, 32>> finish() override {
        std::array<uint8_t, 32> out{};
        CC_SHA256_Final(out.data(), &ctx_);
        return out;
    }

private:
    CC_SHA256_CTX ctx_{};
};

}  // namespace

base::Result<std::unique_ptr<Sha256>> Sha256::create() { return std::unique_ptr<Sha256>(std::make_unique<CommonSha256>()); }

}  // namespace selfupdate
