#pragma once

// The update prompt the GUI command shows first: when the release server
// offers a newer release and the user accepts, the update is applied and the
// process ends with status 0; otherwise it returns and the command goes on.
namespace cli {

void maybePromptUpdate();

}  // namespace cli
