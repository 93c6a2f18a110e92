// fuzz/netpbm_image_fuzz.cpp - PBM (P4), PGM (P5) and PPM (P6) files through
// the tools' image reader; the first input byte picks the format.
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const kMagic[] = {"P4", "P5", "P6"};
    // A P4 bit stands for a sample; every other sample takes a byte or two.
    om::fuzz::FuzzImages(kMagic[data[0] % 3], data + 1, size - 1, 8);
    return 0;
}
