// CRC-32 on the processor's carry-less multiply (PCLMULQDQ), for the checksum module. The processor is asked
// once, at start; where the instruction is missing (or the build is not for x86-64) nothing here is used.
#pragma once
#include <cstddef>
#include <cstdint>

// 1 when the carry-less multiply can be used here.
bool zub_crc32_clmul_present();
// The CRC register (taken and returned as it is, not inverted) after `length` bytes, a multiple of 16 and at
// least 64; only when zub_crc32_clmul_present().
uint32_t zub_crc32_clmul_blocks(uint32_t crc, const uint8_t* data, size_t length);
