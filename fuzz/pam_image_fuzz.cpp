// fuzz/pam_image_fuzz.cpp - PAM (P7) files through the tools' image reader
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    om::fuzz::FuzzImages("P7\n", data, size, 1);
    return 0;
}
