// host/result_words.cpp - naming the module's result words
#include "host/result_words.h"

#include <cstdio>

#include "base/output_module.h"

namespace om::host {

// Looks the word up among the listed results and falls back to a fixed phrase. The word is printed
// through its 16-bit pattern, so -128 shows as 0xFF80 rather than with a minus sign.
std::string DescribeResult(std::int16_t result) {
    const char* name = "unknown result";
    switch (result) {
        case kOutputOk: name = "kOutputOk"; break;
        case kOutputOpened: name = "kOutputOpened"; break;
        case kOutputOpenFailed: name = "kOutputOpenFailed"; break;
        case kOutputBadArgument: name = "kOutputBadArgument"; break;
        case kOutputNoMemory: name = "kOutputNoMemory"; break;
        case kOutputWrongState: name = "kOutputWrongState"; break;
        case kOutputFailed: name = "kOutputFailed"; break;
        default: break;
    }
    // 64 bytes hold the six hex characters, the space and the longest name; snprintf cuts anything
    // longer and terminates the buffer.
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%04X %s", static_cast<unsigned>(static_cast<std::uint16_t>(result)), name);
    return buf;
}

}  // namespace om::host
