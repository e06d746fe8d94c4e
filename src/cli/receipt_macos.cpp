#include <cstdio>

#include "base/proc.hpp"
#include "cli/uninstall.hpp"

namespace cli {

namespace {
constexpr const char* kReceiptID = "com.nuvra.agent";
// By its full path: under sudo, PATH is whatever the caller left.
constexpr const char* kPkgutil = "/usr/sbin/pkgutil";
}  // namespace

void forgetReceipt() {
    base::proc::RunOptions opts;
    opts.searchPath = false;
    opts.capture = true;
    auto ran = base::proc::run(kPkgutil, {"pkgutil", "--forget", kReceiptID}, opts);
    if (!ran || ran->status != 0) return;
    std::fprintf(stderr, "forgot installer receipt %s\n", kReceiptID);
}

}  // namespace cli
