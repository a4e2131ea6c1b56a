#pragma once
// Pictures for agents, in integers: grayscale, the brighter of two frames
// and block-mean shrinking, written into caller-owned buffers. No Python
// headers: the tools' extension and the batch of consoles share this code.
#include <cstdint>

#include "wrapper.h"

namespace pictures {

constexpr int HEIGHT = 240;
constexpr int WIDTH = 256;
constexpr int PIXELS = HEIGHT * WIDTH;

// The console's picture in grayscale (PIXELS bytes) into `gray`.
void gray_by_palette(const NESUnit& console, uint8_t* gray);

// The full-size picture in the observation's colours (PIXELS bytes gray, or
// 3 * PIXELS RGB) into `out`, for pooling with a later frame.
void capture(NESUnit& console, uint8_t* out, bool gray);

// The observation of the console's picture into `out` (PIXELS / (k * k)
// bytes, times 3 for RGB): gray or RGB, the brighter of it and `pool` (a
// capture, or null) at each byte, shrunk k times (k is 1, 2, 4, 8 or 16).
void observe(NESUnit& console, uint8_t* out, bool gray, int k, const uint8_t* pool);

}  // namespace pictures
