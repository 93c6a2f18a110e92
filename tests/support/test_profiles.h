// tests/support/test_profiles.h - ICC profiles made for the tests
//
// Output profiles made with LittleCMS, whose effect is plain to check:
//   kModel  CMYK, holding the built-in ink model itself (separating
//           through it must give about what the built-in formula gives);
//   kGrey   CMYK, printing everything with black ink alone and showing
//           every ink as grey;
//   kCmy    CMY, the built-in model of three inks;
//   kGray   a grey profile (gamma 2.2), for one-plane printing.
#pragma once

#include <string>

namespace om::test {

enum class TestProfile { kModel, kGrey, kCmy, kGray };

// Writes the profile to path; false when LittleCMS could not.
bool WriteTestProfile(const std::string& path, TestProfile kind);

}  // namespace om::test
