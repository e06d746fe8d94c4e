#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/fs.hpp"

// A stand-in for the desktop app: a shell script that records its arguments,
// its exact environment, its parent, its process group and where its standard
// streams point, then sleeps until it is told to end. The sleeper is killed
// outright: a TERM reaching it between fork and exec would meet the inherited
// trap and be lost, leaving it behind.
inline std::string standInScript(const std::string& record) {
    return "#!/bin/sh\n"
           "fds=$(for fd in 0 1 2; do echo \"fd$fd=$(readlink /proc/$$/fd/$fd)\"; done)\n"
           "{\n"
           "  echo \"$fds\"\n"
           "  echo \"pid=$$\"\n"
           "  echo \"ppid=$PPID\"\n"
           "  echo \"pgid=$(cut -d')' -f2 /proc/$$/stat | cut -d' ' -f4)\"\n"
           "  for a in \"$@\"; do echo \"arg=$a\"; done\n"
           "  tr '\\0' '\\n' < /proc/$$/environ | sed 's/^/env=/'\n"
           "} > '" + record + ".part'\n"
           "mv '" + record + ".part' '" + record + "'\n"
           "trap 'kill -9 $! 2>/dev/null; exit 143' TERM\n"
           "sleep 3600 &\n"
           "wait\n";
}

// Writes the stand-in as <bundle>/Contents/MacOS/OpenWork.
inline std::string placeStandIn(const std::string& bundle, const std::string& record) {
    std::string exe = bundle + "/Contents/MacOS/OpenWork";
    if (!base::mkdirAll(bundle + "/Contents/MacOS", 0755)) return "";
    if (!base::writeFile(exe, standInScript(record), 0755)) return "";
    ::chmod(exe.c_str(), 0755);
    return exe;
}

// The record once the stand-in has written it whole, or "" after a generous wait.
inline std::string awaitRecord(const std::string& record) {
    for (int i = 0; i < 500; ++i) {
        if (auto text = base::readFile(record)) return *text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

// The value of the first "key=" line of a record.
inline std::string recordField(const std::string& text, const std::string& key) {
    std::string prefix = key + "=";
    size_t pos = text.starts_with(prefix) ? 0 : text.find("\n" + prefix);
    if (pos == std::string::npos) return "";
    if (pos != 0) ++pos;
    size_t end = text.find('\n', pos);
    return text.substr(pos + prefix.size(), end == std::string::npos ? std::string::npos : end - pos - prefix.size());
}
