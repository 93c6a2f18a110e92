// fuzz/image_fuzz.cpp - the input as an image file the reader opens by name
#include "image_fuzz.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/common/cli.h"
#include "tools/common/image.h"

namespace om::fuzz {
namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "image fuzz: %s\n", what);
    std::abort();
}

// One in-memory file for the whole run, rewritten for every input.
int InputFd() {
    static const int fd = memfd_create("image-input", 0);
    if (fd < 0) Fail("memfd_create failed");
    return fd;
}

void WriteAll(int fd, const void* data, std::size_t size, off_t at) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = pwrite(fd, p, size, at);
        if (n <= 0) Fail("cannot write the input file");
        p += n;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void FuzzImages(const std::string& prefix, const std::uint8_t* data, std::size_t size, std::size_t maxExpansion) {
    const int fd = InputFd();
    if (ftruncate(fd, 0) != 0) Fail("cannot empty the input file");
    WriteAll(fd, prefix.data(), prefix.size(), 0);
    WriteAll(fd, data, size, static_cast<off_t>(prefix.size()));
    const std::size_t total = prefix.size() + size;
    try {
        // As the tools read: a header, then one row at a time into one row
        // buffer; every row is there or the reader refuses.
        tools::ImageReader reader("/proc/self/fd/" + std::to_string(fd));
        tools::Image image;
        std::vector<std::uint8_t> row;
        for (int i = 0; i < 64 && reader.NextHeader(&image); ++i) {
            if (image.width < 1 || image.height < 1) Fail("an image without pixels was read");
            if (!image.samples.empty()) Fail("a header came with samples");
            const std::size_t rowSize = static_cast<std::size_t>(image.width) *
                                        static_cast<std::size_t>(tools::ChannelCount(image.model));
            row.assign(rowSize, 0);
            std::size_t samples = 0;
            for (int y = 0; y < image.height; ++y) {
                reader.ReadRow(row.data());
                samples += rowSize;
                if (samples > maxExpansion * total + rowSize) Fail("rows beyond what the bytes can justify");
            }
        }
    } catch (const tools::ToolError&) {
        // refused: fine
    }
}

}  // namespace om::fuzz
