// raster/inked_span.cpp - placeholder, being written
#include "raster/inked_span.h"
namespace om {
std::int16_t FindInkedSpan(const std::uint8_t*, std::int16_t, std::int16_t*, std::int16_t*) noexcept { return -1; }
std::int16_t EdgeMasks(const std::uint8_t*, std::int16_t, std::int16_t*, std::int16_t*, std::uint8_t*) noexcept { return -1; }
std::int16_t ScanLine(const PlaneLine&, std::int16_t, std::int32_t*, std::int32_t*) noexcept { return 1; }
}  // namespace om
