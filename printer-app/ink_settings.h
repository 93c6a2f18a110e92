// printer-app/ink_settings.h - the printers' ink rules as driver options
//
// Every printer has five settings of how its pages' pixels become ink
// (host/ink_rules.h), shown and set with its other defaults (the web
// defaults page, IPP Set-Printer-Attributes as NAME-default, NAME-supported
// beside it) and taken by a job as the printer's default or as a job
// attribute of the same name:
//   ink-limit         integer 100..400, percent of one full ink a pixel may
//                     carry in all; default 200
//   black-generation  keyword, how black and grey are made in four planes:
//                     "full" (the default) or "none"
//   cmyk-input        keyword: "ink-rules" (CMYK input through the black
//                     rules and the limit, the default) or "as-is"
//   icc-profile       keyword: "none" (the built-in formula, the default) or
//                     the file name of an ICC output profile found in the
//                     profile folders
//   tone-curves       one line of text, per-ink tone curves as
//                     host/ink_rules.h reads them; empty (the default) for
//                     none
//
// A profile is a file the server reads: no client names a path. The
// profiles offered are the regular files of two fixed folders,
// /usr/share/color/icc and the application's own, "profiles" beside its
// state file (the first of a name wins), whose names are plain (letters,
// digits, '.', '-', '_', not starting with '.', up to 64 characters) and
// which the raster path takes for the printer's planes (CheckInkRules). A
// value is looked up among those names; it never becomes part of a path.
// The list is read when a printer is created (at start-up for the saved
// printers); a job looks its profile up again and fails with a clear
// message when the file has gone.
//
// Values are checked before they are kept: Set-Printer-Attributes with a bad
// value is answered client-error-attributes-or-values-not-supported with
// the reason as its status message and nothing is changed; the web page
// keeps the old values and says the change was refused (the reason is
// logged). A job's own bad value aborts it with the reason.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <vector>

#include "host/ink_rules.h"

namespace om::app {

// The vendor attribute names.
inline constexpr const char* kInkLimitName = "ink-limit";
inline constexpr const char* kBlackGenerationName = "black-generation";
inline constexpr const char* kCmykInputName = "cmyk-input";
inline constexpr const char* kIccProfileName = "icc-profile";
inline constexpr const char* kToneCurvesName = "tone-curves";

// The icc-profile value of no profile.
inline constexpr const char* kNoProfile = "none";

// The profile folder of /usr/share/color/icc's kind that is always searched.
inline constexpr const char* kSystemProfileFolder = "/usr/share/color/icc";

// The application's own profile folder: "profiles" in the state file's folder.
std::string OwnProfileFolder(const std::string& stateFile);

// Whether a file name may be offered (and asked for) as a profile.
bool PlainProfileName(const std::string& name);

struct Profile {
    std::string name;   // the file name, the icc-profile value
    std::string path;   // folder + "/" + name
};

// The profiles of the folders (in order, the first of a name wins) that the
// raster path takes for planes (1, 3, 4), by name; only: that name alone
// (empty: every name).
std::vector<Profile> FindProfiles(const std::vector<std::string>& folders, int planes, const std::string& only = "");

// Adds the five settings to a printer's driver data (vendor names) and
// attributes (NAME-default, NAME-supported), the profiles offered among
// icc-profile-supported.
void AddInkSettings(pappl_pr_driver_data_t* data, ipp_t* attrs, const std::vector<Profile>& profiles);

// The ink rules of settings given as text (a job's options, the web form's
// fields), each by NAME or NAME-default (missing ones keep their defaults):
// false with *why (one sentence) when a value is not acceptable. Profiles
// are looked up in folders.
bool InkRulesOf(int count, const cups_option_t* options, int planes, const std::vector<std::string>& folders,
                host::InkRules* rules, std::string* why);

// A job's ink rules: each setting the job's own attribute of that name,
// else the printer's default; false with *why when one is not acceptable
// (a job attribute out of range, a profile that has gone). planes: the
// printer's.
bool JobInkRules(pappl_job_t* job, int planes, host::InkRules* rules, std::string* why);

// Set-Printer-Attributes (and Create-Printer): whether the ink settings the
// request asks for hold, over the printer's current ones; when not, the
// request is answered with the reason and nothing may change. Called before
// PAPPL's own handling (which keeps any value of a vendor attribute it is
// given), by the application's _papplPrinterSetAttributes
// (printer_settings.cpp).
bool InkSettingsRequestHolds(pappl_client_t* client, pappl_printer_t* printer);

// The printer's defaults as the web page (and Set-Printer-Attributes) sets
// them: whether the ink settings among them hold; when not, the reason is
// logged and nothing may change (the web page reports the failure). Called
// by the application's papplPrinterSetDriverDefaults before PAPPL's.
bool InkDefaultsHold(pappl_printer_t* printer, int numVendor, cups_option_t* vendor);

// The folders a printer's profiles come from (kept with the printer's
// driver data, see drivers.cpp).
const std::vector<std::string>& ProfileFoldersOf(pappl_printer_t* printer);

}  // namespace om::app
