#include <optional>

#include "auth/qr_lib.hpp"
#include "base/dynlib.hpp"

namespace auth {

// Opened only when a code is drawn, so a launch never maps it.
const QRLib* qrLib() {
    static const std::optional<QRLib> lib = []() -> std::optional<QRLib> {
        auto dl = base::DynLib::open({"libqrencode.so.4"});
        if (!dl) return std::nullopt;
        QRLib lib;
        base::SymbolBinder symbols(*dl);
        symbols.bind("QRcode_encodeString", lib.encode).bind("QRcode_free", lib.free);
        if (!symbols.status()) return std::nullopt;
        return lib;
    }();
    return lib ? &*lib : nullptr;
}

}  // namespace auth
