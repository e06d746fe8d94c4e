#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

// What uninstall needs from the system beyond files: the invoking user under
// sudo, the installer's receipt, and the user's answers.
namespace cli {

// Under sudo (effective user root, SUDO_USER naming someone else), HOME
// becomes that user's home from the user database, so every later directory
// lookup lands in their home. XDG_DATA_HOME is left as it is.
void adjustHomeForSudo();

// The home directory HOME should become for effective user `euid` started
// through sudo by `sudoUser`; nothing when HOME should stay.
std::optional<std::string> homeForSudo(uid_t euid, std::string_view sudoUser);

// Asks the system's installer database to forget the launcher's package and
// says so when it did; silent otherwise (and where there is no such database).
void forgetReceipt();

// One answer from `fd`: "y" or "yes" in any case, blanks around it allowed.
// Anything else, an empty line, end of input or a read error is no.
bool readYes(int fd);

}  // namespace cli
