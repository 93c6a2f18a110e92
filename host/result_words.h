// host/result_words.h - naming the module's result words
#pragma once

#include <cstdint>
#include <string>

namespace om::host {

// "0xFF80 kOutputBadArgument" for a result word (the name is "unknown" for a
// value the interface does not list).
std::string DescribeResult(std::int16_t result);

}  // namespace om::host
