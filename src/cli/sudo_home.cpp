/*
 * When running as root under sudo, points HOME at the invoking user's home directory, so later
 * lookups based on HOME find that user's files. Nothing changes unless the effective uid is 0 and
 * SUDO_USER names a user other than root.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/env.hpp"
#include "cli/uninstall.hpp"

namespace cli {

std::optional<std::string> homeForSudo(uid_t euid, std::string_view sudoUser) {
    if (euid != 0 || sudoUser.empty() || sudoUser == "root") return std::nullopt;
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
    std::string name(sudoUser);
    for (;;) {
        struct passwd pw;
        struct passwd* found = nullptr;
        int rc = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
        // On ERANGE the buffer doubles while it is under 1 MiB; past that, ERANGE counts as
        // failure.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // A missing entry or an empty home directory gives nullopt, which leaves HOME unchanged.
        if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
        return std::string(found->pw_dir);
    }
}

void adjustHomeForSudo() {
    if (auto home = homeForSudo(::geteuid(), base::getEnv("SUDO_USER"))) base::setEnv("HOME", *home);
}

}  // namespace cli
