#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

// Command handlers. Each returns its error to the entry, which prints it once.
namespace cli {

using Args = std::vector<std::string>;

void printUsage();
void printVersion();

base::Status launch(const Args& args);
base::Status noArgumentRoute();
base::Status cmdUI(const Args& args);
base::Status cmdLogin(const Args& args);
base::Status cmdLogout();
base::Status cmdUpdate(const Args& args);
base::Status cmdDoctor();
base::Status cmdUninstall(const Args& args);
base::Status cmdRemoveGUI();
base::Status cmdSetSurface(const Args& args);

}  // namespace cli
