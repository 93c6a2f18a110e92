// tools/common/cli.cpp - option parsing, failures and --help for the tools
#include "tools/common/cli.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace om::tools {
namespace {

const char* g_toolName = "om-tool";

const OptionSpec* FindLong(std::span<const OptionSpec> specs, const std::string& name) {
    for (const OptionSpec& s : specs) {
        if (name == s.longName) return &s;
    }
    return nullptr;
}

const OptionSpec* FindShort(std::span<const OptionSpec> specs, char c) {
    for (const OptionSpec& s : specs) {
        if (s.shortName != 0 && s.shortName == c) return &s;
    }
    return nullptr;
}

}  // namespace

void Fail(const std::string& message) { throw ToolError(kExitFailure, message); }
void UsageError(const std::string& message) { throw ToolError(kExitUsage, message); }

bool ParsedArgs::Has(const std::string& name) const {
    for (const auto& [n, v] : options) {
        if (n == name) return true;
    }
    return false;
}

std::string ParsedArgs::Value(const std::string& name, const std::string& fallback) const {
    std::string value = fallback;
    for (const auto& [n, v] : options) {
        if (n == name) value = v;
    }
    return value;
}

long ParsedArgs::Int(const std::string& name, long fallback, long min, long max) const {
    if (!Has(name)) return fallback;
    return ParseInt("--" + name, Value(name), min, max);
}

ParsedArgs ParseArgs(int argc, char** argv, std::span<const OptionSpec> specs) {
    ParsedArgs args;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            args.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name;
        std::string value;
        bool hasInlineValue = false;
        const OptionSpec* spec = nullptr;
        if (arg[1] == '-') {
            const std::size_t eq = arg.find('=');
            name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                hasInlineValue = true;
            }
            if (name == "help") {
                args.options.emplace_back("help", "");
                continue;
            }
            spec = FindLong(specs, name);
            if (spec == nullptr) UsageError("unknown option --" + name + " (see --help)");
        } else {
            if (arg[1] == 'h' && arg.size() == 2) {
                args.options.emplace_back("help", "");
                continue;
            }
            spec = FindShort(specs, arg[1]);
            if (spec == nullptr) UsageError(std::string("unknown option -") + arg[1] + " (see --help)");
            name = spec->longName;
            if (arg.size() > 2) {
                if (!spec->takesValue) UsageError("option -" + std::string(1, arg[1]) + " takes no value");
                value = arg.substr(2);
                hasInlineValue = true;
            }
        }
        if (spec->takesValue && !hasInlineValue) {
            if (i + 1 >= argc) UsageError("option --" + name + " needs a value");
            value = argv[++i];
        } else if (!spec->takesValue && hasInlineValue) {
            UsageError("option --" + name + " takes no value");
        }
        args.options.emplace_back(name, value);
    }
    return args;
}

long ParseInt(const std::string& what, const std::string& text, long min, long max) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end == nullptr || *end != '\0' || errno == ERANGE) {
        UsageError(what + ": '" + text + "' is not a whole number");
    }
    if (v < min || v > max) {
        UsageError(what + ": " + text + " is outside " + std::to_string(min) + ".." + std::to_string(max));
    }
    return v;
}

std::vector<long> ParseIntList(const std::string& what, const std::string& text, long min, long max) {
    std::vector<long> values;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        values.push_back(ParseInt(what, text.substr(start, comma - start), min, max));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return values;
}

const char* ToolName() { return g_toolName; }

void Warn(const std::string& text) { std::fprintf(stderr, "%s: warning: %s\n", g_toolName, text.c_str()); }

std::string HexOffset(std::uint64_t offset) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08" PRIx64, offset);
    return buf;
}

std::string PageFileName(const std::string& base, int page, bool numberPages, char plane) {
    std::string suffix;
    if (numberPages) {
        suffix += '-';
        suffix += std::to_string(page);
    }
    if (plane != 0) {
        suffix += '-';
        suffix += plane;
    }
    const std::size_t slash = base.find_last_of('/');
    const std::size_t dot = base.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > 0 &&
                              (slash == std::string::npos || dot > slash + 1);
    if (!hasExtension) return base + suffix;
    return base.substr(0, dot) + suffix + base.substr(dot);
}

int RunTool(const char* name, const char* manual, int argc, char** argv,
            std::span<const OptionSpec> specs, int (*body)(const ParsedArgs&)) {
    g_toolName = name;
    try {
        const ParsedArgs args = ParseArgs(argc, argv, specs);
        if (args.Has("help")) {
            std::fputs(manual, stdout);
            return kExitOk;
        }
        return body(args);
    } catch (const ToolError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        if (e.exitCode() == kExitUsage) std::fprintf(stderr, "Try '%s --help'.\n", name);
        return e.exitCode();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", name);
        return kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return kExitFailure;
    }
}

}  // namespace om::tools
