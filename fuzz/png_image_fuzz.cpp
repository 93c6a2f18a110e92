// fuzz/png_image_fuzz.cpp - PNG files through the tools' image reader
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Deflate expands up to about 1032:1; palettes, small bit depths and
    // transparency expand samples further (at most 32 per packed byte).
    om::fuzz::FuzzImages(std::string("\x89PNG\r\n\x1a\n", 8), data, size, 1032 * 32);
    return 0;
}
