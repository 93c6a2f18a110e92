// fuzz/image_fuzz.cpp - the input as an image file the reader opens by name
#include "image_fuzz.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
        tools::ImageReader reader("/proc/self/fd/" + std::to_string(fd));
        tools::Image image;
        for (int i = 0; i < 64 && reader.Next(&image); ++i) {
            if (image.width < 1 || image.height < 1) Fail("an image without pixels was read");
            const std::size_t samples = static_cast<std::size_t>(image.width) *
                                        static_cast<std::size_t>(image.height) *
                                        static_cast<std::size_t>(tools::ChannelCount(image.model));
            if (image.samples.size() != samples) Fail("the samples do not fill the image");
            if (samples > maxExpansion * total + 64) Fail("an image larger than its bytes can justify");
        }
    } catch (const tools::ToolError&) {
        // refused: fine
    }
}

}  // namespace om::fuzz
