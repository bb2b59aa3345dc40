// The entry point every fuzz target defines: libFuzzer calls it with each input in a fuzzing
// build (scripts/fuzz), and the replay program calls it with each kept input in ordinary builds.
// It must accept any bytes without crashing, leaking or hanging.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
