// tools/common/cli.cpp - option parsing, failures and --help for the tools
#include "tools/common/cli.h"

#include "tools/common/progress.h"

#include <dlfcn.h>
#include <getopt.h>
#include <link.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace om::tools {
namespace {

// RunTool replaces this with the running tool's name. Warn and ToolName read it, so a message
// issued before RunTool says "om-tool".
const char* g_toolName = "om-tool";

// getopt_long's values: a short option's letter, else one of these.
constexpr int kHelpValue = 'h';
// Above 255, so neither this nor any kFirstLongValue + index can equal a short option's letter.
// --help shares 'h' with -h, which the short string always lists.
constexpr int kVersionValue = 256;
constexpr int kFirstLongValue = 257;

// An option with a letter comes back from getopt_long under that letter. One without gets a value
// from its table index, so the third entry (index 2) without a short form comes back as 259.
int ValueOf(const OptionDef& def, std::size_t index) {
    return def.shortName != 0 ? def.shortName : kFirstLongValue + static_cast<int>(index);
}

// "--output" for a table entry, "--help"/"--version" for the built-ins.
std::string LongName(std::span<const OptionDef> defs, int value) {
    if (value == kHelpValue) return "--help";
    if (value == kVersionValue) return "--version";
    for (std::size_t i = 0; i < defs.size(); ++i) {
        if (ValueOf(defs[i], i) == value) return std::string("--") + defs[i].longName;
    }
    // Reached only for a value that no table entry yields, which is then shown as a short option.
    return std::string("-") + static_cast<char>(value);
}

// A separate word taken as a value that is plainly another option:
// "-o", "--mode"; not "-" and not a negative number.
bool LooksLikeOption(const char* word) {
    // "-o" and "--mode" count as options; "-" (word[1] is NUL) and "-5" do not, so a negative
    // number can follow an option as its value.
    return word[0] == '-' && word[1] != '\0' && !(word[1] >= '0' && word[1] <= '9');
}

// "--colour" from "--colour=red".
std::string OptionWord(const char* arg) {
    const std::string word = arg;
    // Without '=' find returns npos and substr keeps the whole word.
    return word.substr(0, word.find('='));
}

}  // namespace

// Both are caught in RunTool, which prints the message and returns the exit status carried here.
void Fail(const std::string& message) { throw ToolError(kExitFailure, message); }
void UsageError(const std::string& message) { throw ToolError(kExitUsage, message); }

bool ParsedArgs::Has(const std::string& name) const {
    // A linear scan over every option given; names are stored without dashes, including "help" and
    // "version".
    for (const auto& [n, v] : options) {
        if (n == name) return true;
    }
    return false;
}

// Every match overwrites value, so "--mode a --mode b" yields "b".
std::string ParsedArgs::Value(const std::string& name, const std::string& fallback) const {
    std::string value = fallback;
    for (const auto& [n, v] : options) {
        if (n == name) value = v;
    }
    return value;
}

long ParsedArgs::Int(const std::string& name, long fallback, long min, long max) const {
    if (!Has(name)) return fallback;
    // The name in a message keeps its dashes: "--pages: 'x' is not a whole number".
    return ParseInt("--" + name, Value(name), min, max);
}

ParsedArgs ParseArgs(int argc, char** argv, std::span<const OptionDef> defs) {
    std::string shorts = ":h";   // ':' first: a missing value returns ':'
    std::vector<option> longs;
    // Every table entry gets a long option. Only those with a letter also join the short string,
    // followed by ':' when they take a value, so {"output", 'o', true} adds "o:".
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const OptionDef& d = defs[i];
        if (d.shortName != 0) {
            shorts += d.shortName;
            if (d.takesValue) shorts += ':';
        }
        longs.push_back({d.longName, d.takesValue ? required_argument : no_argument, nullptr, ValueOf(d, i)});
    }
    longs.push_back({"help", no_argument, nullptr, kHelpValue});
    longs.push_back({"version", no_argument, nullptr, kVersionValue});
    // getopt_long finds the end of the array by this all-null entry.
    longs.push_back({nullptr, 0, nullptr, 0});

    ParsedArgs args;
    // getopt prints nothing itself; every error goes through UsageError, so it gets the tool's
    // wording and exit 2.
    opterr = 0;
    optind = 0;   // start afresh (glibc), also when parsing again
    while (true) {
        const int c = ::getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
        if (c == -1) break;
        // The word before optind. When an option's value was a separate word, optarg points at
        // exactly this word, which the value check further down relies on.
        const char* last = argv[optind - 1];
        if (c == '?') {
            const bool isLong = last[0] == '-' && last[1] == '-';
            // glibc reports a known long option given a value it does not take as '?' with optopt
            // set to that option's value; an unknown long option leaves optopt at 0.
            if (isLong && optopt != 0) UsageError("option " + LongName(defs, optopt) + " takes no value");
            if (isLong) {
                // getopt_long takes a unique abbreviation; a shorter one is ambiguous.
                const std::string word = OptionWord(last);
                // Every long name that starts with the typed part counts: "--co" against "colour"
                // and "count" collects "--colour, --count" and gives the ambiguity message.
                std::string candidates;
                int count = 0;
                for (const option& o : longs) {
                    if (o.name == nullptr || std::string(o.name).rfind(word.substr(2), 0) != 0) continue;
                    candidates += std::string(count++ == 0 ? "" : ", ") + "--" + o.name;
                }
                if (count > 1) UsageError("option " + word + " is ambiguous: " + candidates);
                // One candidate or none means the word matched no option at all.
                UsageError("unknown option " + word + " (see --help)");
            }
            UsageError(std::string("unknown option -") + static_cast<char>(optopt) + " (see --help)");
        }
        // The leading ':' in the short string makes a missing value return ':' instead of '?',
        // with optopt naming the option.
        if (c == ':') UsageError("option " + LongName(defs, optopt) + " needs a value");
        if (c == kHelpValue) {
            args.options.emplace_back("help", "");
            continue;
        }
        if (c == kVersionValue) {
            args.options.emplace_back("version", "");
            continue;
        }
        // c is a table value here, so LongName finds the entry; substr(2) drops "--" so the bare
        // long name is stored.
        const std::string name = LongName(defs, c).substr(2);
        // A flag has no optarg and is stored with an empty value.
        if (optarg == nullptr) {
            args.options.emplace_back(name, "");
            continue;
        }
        // Only a value taken from the next word equals last. "--mode=-o" and "-o-x" yield an
        // optarg inside the option's own word, so they pass.
        if (optarg == last && LooksLikeOption(optarg)) {
            UsageError("option --" + name + " needs a value, but the next word is the option " + optarg +
                       " (write --" + name + "=" + optarg + " if it is the value)");
        }
        args.options.emplace_back(name, optarg);
    }
    // glibc getopt_long permutes argv so that the operands it skipped end up from optind on, in
    // their original order.
    for (int i = optind; i < argc; ++i) args.operands.emplace_back(argv[i]);
    return args;
}

long ParseInt(const std::string& what, const std::string& text, long min, long max) {
    // strtol sets errno only on failure, so it is cleared first to tell ERANGE from a stale value.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // An empty text, trailing characters ("12x") and a value past long's range are all reported as
    // not whole numbers; strtol skips leading spaces.
    if (text.empty() || end == nullptr || *end != '\0' || errno == ERANGE) {
        UsageError(what + ": '" + text + "' is not a whole number");
    }
    // Checked after the whole-number test: "0" with min 1 and max 100 gives "what: 0 is outside
    // 1..100".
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
        // For "1,4" the first piece is text[0,1) = "1". Then start is 2 and find returns npos, so
        // substr takes "4" to the end. An empty piece, as in "1,,4" or after a trailing comma,
        // fails as not a whole number.
        values.push_back(ParseInt(what, text.substr(start, comma - start), min, max));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return values;
}

const char* ToolName() { return g_toolName; }

void Warn(const std::string& text) {
    // The progress line is cleared first so the warning starts on a line of its own.
    ClearProgressLine();
    std::fprintf(stderr, "%s: warning: %s\n", g_toolName, text.c_str());
}

std::string HexOffset(std::uint64_t offset) {
    char buf[32];
    // At least eight hex digits, zero-padded; larger offsets simply print wider.
    std::snprintf(buf, sizeof buf, "0x%08" PRIx64, offset);
    return buf;
}

namespace {

// Where the extension of the name's last part starts, or npos.
std::size_t ExtensionDot(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    const std::size_t partStart = slash == std::string::npos ? 0 : slash + 1;
    // The dot must lie after the start of the last part. ".hidden" (dot 0, part start 0) and
    // "dir.d/out" (dot 3, part start 6) therefore have no extension.
    return dot != std::string::npos && dot > partStart ? dot : std::string::npos;
}

}  // namespace

std::string PageFileName(const std::string& base, int page, bool numberPages, char plane) {
    std::string suffix;
    // For "out.png", page 2, numbering on and plane 'C', the suffix becomes "-2-C" and goes before
    // ".png": "out-2-C.png".
    if (numberPages) {
        suffix += '-';
        suffix += std::to_string(page);
    }
    if (plane != 0) {
        suffix += '-';
        suffix += plane;
    }
    const std::size_t dot = ExtensionDot(base);
    if (dot == std::string::npos) return base + suffix;
    return base.substr(0, dot) + suffix + base.substr(dot);
}

std::string Extension(const std::string& path) {
    const std::size_t dot = ExtensionDot(path);
    if (dot == std::string::npos) return "";
    std::string ext = path.substr(dot);
    for (char& c : ext) {
        // Only ASCII letters are lowered, so a comparison against the lowercase extensions of a
        // format table matches "Preview.PNG".
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

std::string FormatList(std::span<const FileFormat> formats) {
    std::string text;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        // The last separator is " or " and the others ", "; a single format gets none.
        if (i > 0) text += i + 1 == formats.size() ? " or " : ", ";
        text += std::string(formats[i].name) + " (" + formats[i].extension + ")";
    }
    return text;
}

void RequirePages(const std::string& name, std::size_t streamBytes, std::size_t pages) {
    // Tested first, so an empty stream gets the more specific message even though it also holds no
    // page.
    if (streamBytes == 0) Fail(name + ": the stream is empty: it holds no page");
    if (pages == 0) Fail(name + ": the stream holds no page");
}

std::string VersionText(const char* name, const void* moduleSymbol) {
    std::string text = std::string(name) + " " + OM_VERSION + "\n";
    if (moduleSymbol == nullptr) return text + "output module: not used by " + name + "\n";
    Dl_info info {};
    // dladdr finds the loaded object containing the symbol. Failure, or no file name, means the
    // entry point belongs to the executable itself.
    if (::dladdr(moduleSymbol, &info) == 0 || info.dli_fname == nullptr) {
        return text + "output module: linked in (no shared library found)\n";
    }
    text += std::string("output module: ") + info.dli_fname;
    // The SONAME from the loaded library's dynamic section.
    std::string soname;
    // RTLD_NOLOAD returns a handle only for an object already loaded, adding a reference that the
    // dlclose below releases.
    if (void* handle = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
        link_map* map = nullptr;
        if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_ld != nullptr) {
            const char* strings = nullptr;
            ElfW(Xword) offset = 0;
            bool hasSoname = false;
            // Scans the dynamic section up to DT_NULL. DT_SONAME holds an offset into the string
            // table that DT_STRTAB locates, and the two may come in either order.
            for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
                if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
                if (d->d_tag == DT_SONAME) {
                    offset = d->d_un.d_val;
                    hasSoname = true;
                }
            }
            // Some targets leave DT_STRTAB unrelocated in memory.
            if (strings != nullptr && reinterpret_cast<ElfW(Addr)>(strings) < map->l_addr) strings += map->l_addr;
            // The SONAME is read only when both the string table and the DT_SONAME entry were
            // found.
            if (strings != nullptr && hasSoname) soname = strings + offset;
        }
        ::dlclose(handle);
    }
    char resolved[PATH_MAX];
    // Added only when realpath gives a different path, that is, when the module was reached
    // through a symbolic link.
    if (::realpath(info.dli_fname, resolved) != nullptr && std::string(resolved) != info.dli_fname) {
        text += std::string(" -> ") + resolved;
    }
    if (!soname.empty()) text += " (SONAME " + soname + ")";
    return text + "\n";
}

void Printf(std::FILE* out, const std::string& name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(out, format, args);
    va_end(args);
    // ferror also catches a failure of an earlier buffered write to the same stream; errno
    // supplies the system's reason.
    if (n < 0 || std::ferror(out)) Fail("cannot write " + name + ": " + std::strerror(errno));
}

void Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(stdout, format, args);
    va_end(args);
    if (n < 0 || std::ferror(stdout)) Fail("cannot write standard output: " + std::string(std::strerror(errno)));
}

int RunTool(const char* name, const char* manual, int argc, char** argv,
            std::span<const OptionDef> options, int (*body)(const ParsedArgs&), const void* moduleSymbol) {
    // Set before anything else so Warn, ToolName and every message during body use the tool's
    // name.
    g_toolName = name;
    // A reader that goes away is a write error, reported with exit 1, not a
    // death by SIGPIPE without a word.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        // Parsing happens inside try, so a usage error is reported like any other ToolError.
        const ParsedArgs args = ParseArgs(argc, argv, options);
        int status = kExitOk;
        // --help wins over --version, and both skip body with status 0.
        if (args.Has("help")) std::fputs(manual, stdout);
        else if (args.Has("version")) std::fputs(VersionText(name, moduleSymbol).c_str(), stdout);
        else status = body(args);
        // What went to standard output is complete only once it is flushed.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            // Thrown inside try, so it lands in the ToolError handler below and gives exit 1.
            Fail("cannot write standard output: " + std::string(std::strerror(errno)));
        }
        return status;
    } catch (const ToolError& e) {
        ClearProgressLine();
        // Flushing first puts pending standard output ahead of the message when both go to the
        // same terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        // Only usage errors get the pointer to --help.
        if (e.exitCode() == kExitUsage) std::fprintf(stderr, "Try '%s --help'.\n", name);
        return e.exitCode();
    } catch (const std::bad_alloc&) {
        ClearProgressLine();
        std::fprintf(stderr, "%s: out of memory\n", name);
        return kExitFailure;
    } catch (const std::exception& e) {
        ClearProgressLine();
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return kExitFailure;
    }
}

}  // namespace om::tools
