#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace auth {

// Draws `text` as a QR code (level L, 1-module quiet zone) in half blocks, two
// module rows per line, light modules in the foreground colour. Only on a
// terminal; nothing is drawn when the writer is not one or the QR library
// cannot be loaded.
void renderQR(std::FILE* w, const std::string& text);

// The drawing alone: one text line per pair of module rows, each ending in "\n".
// `dark` holds the code's modules row by row (true = dark), without quiet zone.
std::string drawHalfBlocks(const std::vector<std::vector<bool>>& dark);

// The code's modules from libqrencode, or nothing when it cannot be loaded or
// cannot encode the text.
std::optional<std::vector<std::vector<bool>>> encodeQR(const std::string& text);

}  // namespace auth
