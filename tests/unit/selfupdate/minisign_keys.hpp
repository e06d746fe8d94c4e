#pragma once

// Key pairs and signatures made by the real minisign tool, for the verifier's tests.

#include <cstdlib>
#include <string>

#include "base/fs.hpp"

namespace minisign_tool {

struct KeyPair {
    std::string publicFile;
    std::string secretFile;
};

// A new unencrypted key pair in `dir` under `name`; empty paths when the tool failed.
inline KeyPair generate(const std::string& dir, const std::string& name) {
    KeyPair k{dir + "/" + name + ".pub", dir + "/" + name + ".key"};
    std::string cmd = "minisign -G -W -f -p '" + k.publicFile + "' -s '" + k.secretFile + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return k;
}

// Signs `file` into `file`.minisig; `legacy` makes the "Ed" signature over the
// file itself instead of the default over its BLAKE2b-512 digest.
inline bool sign(const KeyPair& k, const std::string& file, bool legacy, const std::string& trusted = "release") {
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + k.secretFile + "' -m '" + file +
                      "' -t '" + trusted + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The base64 line of a public-key file.
inline std::string bareKey(const KeyPair& k) {
    auto text = base::readFile(k.publicFile);
    if (!text) return "";
    auto nl = text->find('\n');
    return text->substr(nl + 1, text->find('\n', nl + 1) - nl - 1);
}

}  // namespace minisign_tool
