// fuzz/pam_image_fuzz.cpp - PAM (P7) files through the tools' image reader
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A sample takes at least a byte of a PAM image, but any format may
    // follow it in the same input: a P4 bit stands for a sample.
    om::fuzz::FuzzImages("P7\n", data, size, 8);
    return 0;
}
