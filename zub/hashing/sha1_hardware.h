// SHA-1 blocks on the processor's SHA instructions, for the checksum module. The processor is asked once, at
// start; where the instructions are missing (or the build is not for x86-64) nothing here is used.
#pragma once
#include <cstddef>
#include <cstdint>

// 1 when the SHA instructions can be used here.
bool zub_sha1_hardware_present();
// Adds `count` 64-byte blocks to the state; only when zub_sha1_hardware_present().
void zub_sha1_hardware_blocks(uint32_t (&h)[5], const uint8_t* blocks, size_t count);
