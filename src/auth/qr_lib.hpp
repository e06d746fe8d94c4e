#pragma once

#include <qrencode.h>

namespace auth {

// The two libqrencode entry points the QR drawing uses.
struct QRLib {
    decltype(&::QRcode_encodeString) encode = nullptr;
    decltype(&::QRcode_free) free = nullptr;
};

// The library's entry points, or nullptr when it cannot be had (only where it
// is opened at run time). The same answer for the whole process.
const QRLib* qrLib();

}  // namespace auth
