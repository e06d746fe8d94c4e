#include <string_view>
#include <unordered_map>

#include "base/proc.hpp"
#include "gui/gui.hpp"

namespace gui {

namespace {
// Each name once with its last value, at the place of its last occurrence,
// so entries appended after the inherited ones keep their order.
std::vector<std::string> foldEnv(const std::vector<std::string>& env) {
    std::unordered_map<std::string_view, size_t> last;
    for (size_t i = 0; i < env.size(); ++i) {
        std::string_view entry = env[i];
        last[entry.substr(0, entry.find('='))] = i;
    }
    std::vector<std::string> out;
    out.reserve(last.size());
    for (size_t i = 0; i < env.size(); ++i) {
        std::string_view entry = env[i];
        if (last[entry.substr(0, entry.find('='))] == i) out.push_back(env[i]);
    }
    return out;
}
}  // namespace

base::Status Launch(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    std::string path = Locate();
    if (path.empty())
        return base::fail(
            "OpenWork GUI is not installed \u2014 re-run the installer and choose the GUI, or install it from the "
            "download site");
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    base::proc::SpawnOptions opts;
    opts.env = foldEnv(env);
    opts.nullStdio = true;
    // The pid is dropped on purpose: the launcher exits next and the child,
    // handed to init, runs on without anyone waiting for it.
    if (auto pid = base::proc::spawn(path, argv, opts); !pid)
        return base::fail(base::wrap("launch OpenWork (" + path + ")", pid.error()));
    return {};
}

void CloseRunning() {
    base::proc::RunOptions opts;
    opts.searchPath = true;
    opts.capture = true;
    (void)base::proc::run("pkill", {"pkill", "-f", "OpenWork"}, opts);
}

}  // namespace gui
