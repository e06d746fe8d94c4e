#include "cli/uninstall.hpp"

namespace cli {

// Linux installs keep no installer receipt, so there is nothing to forget.
void forgetReceipt() {}

}  // namespace cli
