/*
 * Parses command-line flags in the single-dash style: each option is registered with a name, a
 * default and help text, and the caller gets back a pointer that parse fills in. Values live in
 * separate heap cells held by textStore_ and boolStore_, so earlier pointers stay valid as more
 * options are added. parse stops at the first argument that is not a flag, or just after "--", and
 * keeps the remaining arguments in rest_; set_ records which options were given.
 */
#include "base/options.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/text.hpp"

namespace base {

// Registering a name again replaces its entry: the earlier pointer still works but is no longer
// filled.
std::string* OptionSet::text(const std::string& name, std::string def, std::string help) {
    textStore_.push_back(std::make_unique<std::string>(def));
    options_[name] = Option{false, std::move(help), std::move(def), textStore_.back().get(), nullptr};
    return textStore_.back().get();
}

bool* OptionSet::flag(const std::string& name, bool def, std::string help) {
    boolStore_.push_back(std::make_unique<bool>(def));
    options_[name] = Option{true, std::move(help), def ? "true" : "false", nullptr, boolStore_.back().get()};
    return boolStore_.back().get();
}

namespace {
std::optional<bool> parseBool(std::string_view v) {
    if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
    if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
    return std::nullopt;
}
}  // namespace

OptionSet::Outcome OptionSet::parse(const std::vector<std::string>& args, std::string& diag) {
    auto complain = [&](const std::string& message) {
        diag += message + "\n" + usage();
        return Outcome::Error;
    };
    size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        // A lone "-" or any word not starting with "-" ends the flags and stays among the rest.
        if (arg.size() < 2 || arg[0] != '-') break;
        size_t dashes = 1;
        if (arg[1] == '-') {
            dashes = 2;
            if (arg.size() == 2) {  // "--" ends the options
                ++i;
                break;
            }
        }
        std::string name = arg.substr(dashes);
        // "---x", "-=x" and "--=x" are refused; otherwise one dash and two mean the same.
        if (name.empty() || name[0] == '-' || name[0] == '=') return complain("bad flag syntax: " + arg);
        ++i;
        bool hasValue = false;
        std::string value;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        auto it = options_.find(name);
        if (it == options_.end()) {
            // help and h answer only when no option has taken those names.
            if (name == "help" || name == "h") {
                diag += usage();
                return Outcome::Help;
            }
            return complain("flag provided but not defined: -" + name);
        }
        Option& opt = it->second;
        // A boolean takes a value only after "=", so "-v false" sets v to true and leaves "false"
        // as the first remaining argument.
        if (opt.isBool) {
            if (hasValue) {
                auto b = parseBool(value);
                if (!b) return complain("invalid boolean value " + quote(value) + " for -" + name + ": parse error");
                *opt.boolValue = *b;
            } else {
                *opt.boolValue = true;
            }
        } else {
            if (!hasValue) {
                // A text option without "=" takes the next argument whatever it is, even one
                // starting with "-".
                if (i >= args.size()) return complain("flag needs an argument: -" + name);
                value = args[i++];
            }
            *opt.textValue = value;
        }
        set_[name] = true;
    }
    rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return Outcome::Ok;
}

// Help exits with status 0 and any error with 2, after printing diag to stderr.
void OptionSet::parseOrExit(const std::vector<std::string>& args) {
    std::string diag;
    Outcome outcome = parse(args, diag);
    if (outcome == Outcome::Ok) return;
    std::fputs(diag.c_str(), stderr);
    std::exit(outcome == Outcome::Help ? 0 : 2);
}

std::string OptionSet::usage() const {
    std::string out = "Usage of " + name_ + ":\n";
    for (const auto& [name, opt] : options_) {
        std::string line = "  -" + name;
        if (!opt.isBool) line += " string";
        // A short entry keeps its help on the same line, as the usual listing does.
        line += line.size() <= 4 ? "\t" : "\n    \t";
        line += replaceAll(opt.help, "\n", "\n    \t");
        // A default is shown only when it is not the zero value: false for a boolean, empty for
        // text.
        if (opt.isBool ? opt.def != "false" : !opt.def.empty())
            line += " (default " + (opt.isBool ? opt.def : quote(opt.def)) + ")";
        out += line + "\n";
    }
    return out;
}

}  // namespace base
