/*
 * Turns a text into a QR code and draws it on a terminal. renderQR checks for a terminal first.
 * encodeQR then asks libqrencode, through qrLib, for the module grid and copies it into rows of
 * booleans. drawHalfBlocks packs two module rows into each output line and adds a one-module light
 * border.
 */
#include "auth/qr.hpp"

#include "auth/qr_lib.hpp"
#include "auth/style.hpp"
#include "base/terminal.hpp"

namespace auth {

namespace {

constexpr int kQuietZone = 1;

}  // namespace

std::optional<std::vector<std::vector<bool>>> encodeQR(const std::string& text) {
    const QRLib* lib = qrLib();
    if (!lib) return std::nullopt;
    // Version 0 lets the library pick the smallest size that fits; the code uses level L, 8-bit
    // mode and keeps case.
    QRcode* code = lib->encode(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code) return std::nullopt;
    std::vector<std::vector<bool>> dark(static_cast<size_t>(code->width), std::vector<bool>(code->width));
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x) dark[y][x] = code->data[y * code->width + x] & 1;
    // The grid is copied out before the code is freed.
    lib->free(code);
    return dark;
}

std::string drawHalfBlocks(const std::vector<std::vector<bool>>& dark) {
    const int size = static_cast<int>(dark.size());
    // Example: a 21-module code is 23 wide with its border and is drawn as 12 lines; the lower
    // half of the last line lies past the border and is light.
    const int full = size + 2 * kQuietZone;
    // Outside the code (quiet zone, and the padding under an odd last row) is light.
    auto isDark = [&](int row, int col) {
        int y = row - kQuietZone, x = col - kQuietZone;
        return y >= 0 && y < size && x >= 0 && x < size && dark[y][x];
    };
    std::string out;
    for (int row = 0; row < full; row += 2) {
        for (int col = 0; col < full; ++col) {
            bool top = isDark(row, col), bottom = isDark(row + 1, col);
            // Dark modules stay as background and light ones are drawn in the foreground. Both
            // dark gives a space, a dark top gives a lower half block, a dark bottom gives an
            // upper half block, and both light give a full block.
            if (top && bottom) out += " ";
            else if (top) out += "\u2584";
            else if (bottom) out += "\u2580";
            else out += "\u2588";
        }
        out += "\n";
    }
    return out;
}

void renderQR(std::FILE* w, const std::string& text) {
    if (!base::terminal::isTerminal(w)) return;
    auto dark = encodeQR(text);
    if (!dark) return;
    writeText(w, drawHalfBlocks(*dark));
}

}  // namespace auth
