// printer-app/ink_settings.cpp - the printers' ink rules as driver options
#include "printer-app/ink_settings.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "printer-app/drivers.h"

namespace om::app {
namespace {

// The longest profile name offered, and the longest tone-curves text taken.
constexpr std::size_t kMostNameBytes = 64;
constexpr std::size_t kMostCurveBytes = 4096;

// The black-generation values offered, in the order of black-generation-supported; InkRulesOf
// accepts a value only when it equals the name of one of these.
constexpr host::BlackGeneration kBlackGenerations[] = {host::BlackGeneration::kFull, host::BlackGeneration::kNone};
// The cmyk-input values offered, in the order of cmyk-input-supported; as with black generation,
// only these names are accepted.
constexpr host::CmykInput kCmykInputs[] = {host::CmykInput::kInkRules, host::CmykInput::kAsIs};

// The value given for a setting, by NAME or NAME-default; null when none.
const char* ValueOf(int count, const cups_option_t* options, const char* name) {
    // The plain name is tried first, so when both ink-limit and ink-limit-default are given,
    // ink-limit's value is the one taken.
    if (const char* v = cupsGetOption(name, count, const_cast<cups_option_t*>(options))) return v;
    const std::string defaultName = std::string(name) + "-default";
    return cupsGetOption(defaultName.c_str(), count, const_cast<cups_option_t*>(options));
}

// Shows a value in a message: printable ASCII as it is, the rest as '?',
// cut at 40 characters.
std::string Shown(const std::string& value) {
    std::string shown;
    // Each byte is tested alone, so every byte of a non-ASCII letter becomes its own '?'; a
    // 50-byte value shows its first 40 bytes, filtered, then "...".
    for (const char c : value.substr(0, 40)) shown += c >= 0x20 && c < 0x7f ? c : '?';
    if (value.size() > 40) shown += "...";
    return shown;
}

// One line of printable text (no control characters: the value is also a
// line of the state file).
bool PrintableText(const std::string& text) {
    // Only control bytes and DEL are refused; bytes of 0x80 and above pass, so UTF-8 text is kept,
    // and the unsigned cast makes this test the same whether char is signed or not.
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);   // char is unsigned on arm64
        if (u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

}  // namespace

std::string OwnProfileFolder(const std::string& stateFile) {
    const std::size_t slash = stateFile.find_last_of('/');
    // Examples: "state" gives "./profiles", "/state" gives "/profiles", "/var/lib/app/state" gives
    // "/var/lib/app/profiles".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : stateFile.substr(0, slash);
    return folder + "/profiles";
}

bool PlainProfileName(const std::string& name) {
    // The leading-dot test also rules out the "." and ".." entries of readdir, and the name "none"
    // is refused because it is the icc-profile value of no profile; the allowed characters exclude
    // '/', so a name cannot reach outside its folder.
    if (name.empty() || name.size() > kMostNameBytes || name.front() == '.' || name == kNoProfile) return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain) return false;
    }
    return true;
}

// Folders are read in the order given and names sorted within each, so the offered list is the
// same on each run; a name already found in an earlier folder is skipped, so the first folder
// wins.
std::vector<Profile> FindProfiles(const std::vector<std::string>& folders, int planes, const std::string& only) {
    std::vector<Profile> found;
    for (const std::string& folder : folders) {
        DIR* dir = ::opendir(folder.c_str());
        // A folder that cannot be opened is passed over, not an error.
        if (dir == nullptr) continue;
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (!PlainProfileName(name) || (!only.empty() && name != only)) continue;
            bool taken = false;
            for (const Profile& p : found) taken = taken || p.name == name;
            if (taken) continue;
            const std::string path = folder + "/" + name;
            struct stat st;
            // stat follows a symbolic link, so a link to a regular file counts as a profile;
            // directories and other kinds are skipped.
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            host::InkRules rules;
            rules.profile = path;
            std::string why;
            // Only the profile is set here, the other rules keep their defaults; a file the raster
            // path would not take for these planes is dropped silently, its reason unused.
            if (!host::CheckInkRules(rules, planes, &why)) continue;
            found.push_back({name, path});
        }
    }
    return found;
}

void AddInkSettings(pappl_pr_driver_data_t* data, ipp_t* attrs, const std::vector<Profile>& profiles) {
    for (const char* name : {kInkLimitName, kBlackGenerationName, kCmykInputName, kIccProfileName, kToneCurvesName}) {
        // Names are added only while the vendor table has room; once PAPPL_MAX_VENDOR is reached,
        // the rest are left out without notice.
        if (data->num_vendor < PAPPL_MAX_VENDOR) data->vendor[data->num_vendor++] = name;
    }
    const host::InkRules defaults;
    ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "ink-limit-default", defaults.limitPercent);
    ippAddRange(attrs, IPP_TAG_PRINTER, "ink-limit-supported", 100, 400);

    std::vector<std::string> blacks;
    // The strings are held in blacks so that the pointers put in values stay valid through the
    // ippAddStrings call.
    for (const host::BlackGeneration b : kBlackGenerations) blacks.emplace_back(host::BlackGenerationName(b));
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "black-generation-default", nullptr,
                 std::string(host::BlackGenerationName(defaults.black)).c_str());
    std::vector<const char*> values;
    for (const std::string& b : blacks) values.push_back(b.c_str());
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "black-generation-supported",
                  static_cast<int>(values.size()), nullptr, values.data());

    std::vector<std::string> inputs;
    for (const host::CmykInput c : kCmykInputs) inputs.emplace_back(host::CmykInputName(c));
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "cmyk-input-default", nullptr,
                 std::string(host::CmykInputName(defaults.cmyk)).c_str());
    values.clear();
    for (const std::string& c : inputs) values.push_back(c.c_str());
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "cmyk-input-supported", static_cast<int>(values.size()),
                  nullptr, values.data());

    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "icc-profile-default", nullptr, kNoProfile);
    // values is reused: "none" is always the first icc-profile-supported value, followed by the
    // profiles in FindProfiles' order.
    values.assign(1, kNoProfile);
    for (const Profile& p : profiles) values.push_back(p.name.c_str());
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "icc-profile-supported", static_cast<int>(values.size()),
                  nullptr, values.data());

    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_TEXT, "tone-curves-default", nullptr, "");
}

bool InkRulesOf(int count, const cups_option_t* options, int planes, const std::vector<std::string>& folders,
                host::InkRules* rules, std::string* why) {
    // Starts from the defaults; each setting is checked in turn and the first bad one returns
    // false, leaving *rules untouched.
    host::InkRules r;
    if (const char* v = ValueOf(count, options, kInkLimitName)) {
        std::string reason;
        if (!host::ParseInkLimit(v, &r.limitPercent, &reason)) {
            *why = "ink-limit '" + Shown(v) + "': " + (reason.empty() ? "not a percentage from 100 to 400" : reason) +
                   (reason.empty() || reason.back() != '.' ? "." : "");
            return false;
        }
    }
    if (const char* v = ValueOf(count, options, kBlackGenerationName)) {
        bool known = false;
        for (const host::BlackGeneration b : kBlackGenerations) {
            // The comma sets both the flag and the value on a match.
            if (std::string(host::BlackGenerationName(b)) == v) known = true, r.black = b;
        }
        if (!known) {
            *why = "black-generation '" + Shown(v) + "' is not one of the printer's black-generation-supported.";
            return false;
        }
    }
    if (const char* v = ValueOf(count, options, kCmykInputName)) {
        bool known = false;
        for (const host::CmykInput c : kCmykInputs) {
            if (std::string(host::CmykInputName(c)) == v) known = true, r.cmyk = c;
        }
        if (!known) {
            *why = "cmyk-input '" + Shown(v) + "' is not one of the printer's cmyk-input-supported.";
            return false;
        }
    }
    // The value "none" skips the lookup, so r.profile keeps its default.
    if (const char* v = ValueOf(count, options, kIccProfileName); v != nullptr && std::strcmp(v, kNoProfile) != 0) {
        // Only a plain name, and only one found in the folders: the value
        // itself never goes into a path.
        const std::string name = v;
        std::vector<Profile> found;
        // A name that is not plain is never looked up and gets the same refusal as an unknown one;
        // the folders are read again on each call, so a file removed since start-up is refused
        // here.
        if (PlainProfileName(name)) found = FindProfiles(folders, planes, name);
        const Profile* profile = nullptr;
        for (const Profile& p : found) {
            if (p.name == name) profile = &p;
        }
        if (profile == nullptr) {
            *why = "icc-profile '" + Shown(name) + "' is not one of the printer's profiles (icc-profile-supported).";
            return false;
        }
        r.profile = profile->path;
    }
    if (const char* v = ValueOf(count, options, kToneCurvesName)) {
        const std::string text = v;
        // The length is checked first, so a value over 4096 bytes is refused without being
        // scanned.
        if (text.size() > kMostCurveBytes || !PrintableText(text)) {
            *why = "tone-curves must be one line of at most " + std::to_string(kMostCurveBytes) +
                   " printable characters.";
            return false;
        }
        r.toneCurves = text;
    }
    // The profile and the tone curves as the raster path takes them; the
    // message names the setting that does not hold.
    std::string reason;
    if (!host::CheckInkRules(r, planes, &reason)) {
        host::InkRules withoutCurves = r;
        withoutCurves.toneCurves.clear();
        std::string ignored;
        // When the rules hold once the curves are cleared, the curves are to blame; otherwise the
        // profile is named. So a good profile with bad curves reports tone-curves.
        const char* culprit = host::CheckInkRules(withoutCurves, planes, &ignored) ? kToneCurvesName : kIccProfileName;
        *why = std::string(culprit) + " cannot be used: " + reason + (reason.empty() || reason.back() == '.' ? "" : ".");
        return false;
    }
    *rules = r;
    return true;
}

namespace {

// The order in which the settings are gathered and checked by the functions below.
constexpr const char* kSettingNames[] = {kInkLimitName, kBlackGenerationName, kCmykInputName, kIccProfileName,
                                         kToneCurvesName};

// One value as text: integers in decimal, strings as they are.
std::string ValueText(ipp_attribute_t* attr) {
    // Only the first value is read for integers and strings; any other tag, such as a range, is
    // formatted by ippAttributeString.
    switch (ippGetValueTag(attr)) {
        case IPP_TAG_INTEGER: return std::to_string(ippGetInteger(attr, 0));
        case IPP_TAG_TEXT:
        case IPP_TAG_NAME:
        case IPP_TAG_KEYWORD:
        case IPP_TAG_TEXTLANG:
        case IPP_TAG_NAMELANG: {
            const char* s = ippGetString(attr, 0, nullptr);
            return s != nullptr ? s : "";
        }
        default: {
            char text[1024];
            ippAttributeString(attr, text, sizeof text);
            return text;
        }
    }
}

// The printer's planes (1 when its driver is none of the table's).
int PlanesOf(pappl_printer_t* printer) {
    const DriverInfo* driver = FindDriver(papplPrinterGetDriverName(printer));
    // With one plane assumed for an unknown driver, a profile is checked as a one-plane profile.
    return driver != nullptr ? driver->planes : 1;
}

// The printer's current defaults of the settings, by NAME.
int CurrentDefaults(pappl_printer_t* printer, cups_option_t** options) {
    // Defaults are read as NAME-default but stored under NAME, so a later cupsAddOption of the
    // same NAME replaces them rather than sitting beside them.
    int count = 0;
    ipp_t* attrs = papplPrinterGetDriverAttributes(printer);
    for (const char* name : kSettingNames) {
        const std::string defaultName = std::string(name) + "-default";
        if (ipp_attribute_t* a = ippFindAttribute(attrs, defaultName.c_str(), IPP_TAG_ZERO)) {
            count = cupsAddOption(name, ValueText(a).c_str(), count, options);
        }
    }
    // The attributes are a set this function must delete once their values have been turned into
    // options.
    ippDelete(attrs);
    return count;
}

// Whether a value has the syntax of its setting: an integer for ink-limit,
// a keyword (or name) for the lists, text (or name) for tone-curves.
bool SyntaxFits(const char* name, ipp_attribute_t* attr) {
    // Exactly one value is accepted; a set of two keywords fails even when each is known.
    if (ippGetCount(attr) != 1) return false;
    const ipp_tag_t tag = ippGetValueTag(attr);
    if (std::strcmp(name, kInkLimitName) == 0) return tag == IPP_TAG_INTEGER;
    if (std::strcmp(name, kToneCurvesName) == 0) {
        return tag == IPP_TAG_TEXT || tag == IPP_TAG_NAME || tag == IPP_TAG_TEXTLANG || tag == IPP_TAG_NAMELANG;
    }
    return tag == IPP_TAG_KEYWORD || tag == IPP_TAG_NAME;
}

}  // namespace

// The job's own attributes replace the printer's defaults name by name; the planes come from the
// caller, not from PlanesOf, and the options are freed whether or not the rules hold.
bool JobInkRules(pappl_job_t* job, int planes, host::InkRules* rules, std::string* why) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    cups_option_t* options = nullptr;
    int count = CurrentDefaults(printer, &options);
    for (const char* name : kSettingNames) {
        if (ipp_attribute_t* a = papplJobGetAttribute(job, name)) {
            count = cupsAddOption(name, ValueText(a).c_str(), count, &options);
        }
    }
    const bool ok = InkRulesOf(count, options, planes, ProfileFoldersOf(printer), rules, why);
    cupsFreeOptions(count, options);
    return ok;
}

}  // namespace om::app

namespace om::app {

bool InkSettingsRequestHolds(pappl_client_t* client, pappl_printer_t* printer) {
    ipp_t* request = papplClientGetRequest(client);
    // With no printer or no request there is nothing to check, and the request goes on.
    if (printer == nullptr || request == nullptr) return true;
    cups_option_t* options = nullptr;
    int count = CurrentDefaults(printer, &options);
    bool asked = false;
    for (const char* name : kSettingNames) {
        const std::string defaultName = std::string(name) + "-default";
        ipp_attribute_t* a = ippFindAttribute(request, defaultName.c_str(), IPP_TAG_ZERO);
        // Only printer-group attributes count, so a NAME-default sent in another group is ignored.
        if (a == nullptr || ippGetGroupTag(a) != IPP_TAG_PRINTER) continue;
        asked = true;
        if (!SyntaxFits(name, a)) {
            cupsFreeOptions(count, options);
            papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "%s has the wrong syntax or count.",
                                  defaultName.c_str());
            // The offending attribute is returned in the unsupported group after the status, and
            // the options are freed before the early return.
            papplClientRespondIPPUnsupported(client, a);
            return false;
        }
        // Asked values replace the current defaults, so a request changing only ink-limit is still
        // checked together with the current profile and curves.
        count = cupsAddOption(name, ValueText(a).c_str(), count, &options);
    }
    std::string why;
    {
        om::host::InkRules rules;
        // When the request names none of the five settings, the current defaults are not checked
        // at all.
        const bool ok = !asked || InkRulesOf(count, options, PlanesOf(printer),
                                                      ProfileFoldersOf(printer), &rules, &why);
        cupsFreeOptions(count, options);
        if (!ok) {
            papplLogClient(client, PAPPL_LOGLEVEL_ERROR, "Set-Printer-Attributes refused: %s", why.c_str());
            papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "%s", why.c_str());
            return false;
        }
    }
    return true;
}

bool InkDefaultsHold(pappl_printer_t* printer, int num_vendor, cups_option_t* vendor) {
    cups_option_t* options = nullptr;
    int count = CurrentDefaults(printer, &options);
    bool asked = false;
    for (const char* name : kSettingNames) {
        const std::string defaultName = std::string(name) + "-default";
        // Unlike ValueOf, NAME-default is preferred here over NAME when both are among the vendor
        // options.
        const char* v = cupsGetOption(defaultName.c_str(), num_vendor, vendor);
        if (v == nullptr) v = cupsGetOption(name, num_vendor, vendor);
        if (v == nullptr) continue;
        asked = true;
        count = cupsAddOption(name, v, count, &options);
    }
    om::host::InkRules rules;
    std::string why;
    // As above, nothing is checked when none of the settings is among the vendor options;
    // otherwise they are checked on top of the current defaults.
    const bool ok = !asked || InkRulesOf(count, options, PlanesOf(printer),
                                                  ProfileFoldersOf(printer), &rules, &why);
    cupsFreeOptions(count, options);
    if (!ok) {
        // The reason is only logged here; the caller is left to report the failure.
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The printer's defaults are not changed: %s", why.c_str());
        return false;
    }
    return true;
}

}  // namespace om::app
