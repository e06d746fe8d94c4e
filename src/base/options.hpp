#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace base {

// A named option set with the conventions of the command line: one or two
// leading dashes; booleans by name alone or "=true"/"=false"; text options
// from the next argument or after "="; parsing stops at the first argument
// that is not an option, or after "--".
class OptionSet {
public:
    explicit OptionSet(std::string name) : name_(std::move(name)) {}

    // The returned pointers stay valid as long as the set does.
    std::string* text(const std::string& name, std::string def, std::string help);
    bool* flag(const std::string& name, bool def, std::string help);

    enum class Outcome { Ok, Help, Error };
    // On Help and Error the complaint (if any) and the usage listing are
    // appended to `diag`, for standard error.
    Outcome parse(const std::vector<std::string>& args, std::string& diag);
    // As parse, but ends the process: status 2 after an error, 0 after a help request.
    void parseOrExit(const std::vector<std::string>& args);

    // Options set on the command line, whatever their values.
    bool wasSet(const std::string& name) const { return set_.count(name) != 0; }
    // Arguments after the options.
    const std::vector<std::string>& rest() const { return rest_; }

    // "Usage of <name>:" and one entry per option, sorted by name.
    std::string usage() const;

private:
    struct Option {
        bool isBool = false;
        std::string help;
        std::string def;
        std::string* textValue = nullptr;
        bool* boolValue = nullptr;
    };
    std::string name_;
    std::map<std::string, Option> options_;
    std::vector<std::unique_ptr<std::string>> textStore_;
    std::vector<std::unique_ptr<bool>> boolStore_;
    std::map<std::string, bool> set_;
    std::vector<std::string> rest_;
};

}  // namespace base
