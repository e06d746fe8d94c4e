#include "auth/qr_lib.hpp"

namespace auth {

// A stock Mac has no libqrencode, so it is linked in statically.
const QRLib* qrLib() {
    static constexpr QRLib lib{&::QRcode_encodeString, &::QRcode_free};
    return &lib;
}

}  // namespace auth
