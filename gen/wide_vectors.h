// Whether the generator's 256-bit vector paths may run: the processor is asked once, at start. Every such path
// gives exactly the bytes of the baseline code; the switch exists for tests and measurements. No other state.
#pragma once

// 1 when the wider paths are built in, the processor has them and they are allowed.
int wide_vectors_usable();
// 1 (the default) allows the wider paths, 0 keeps everything to the baseline instruction set. Returns the
// previous setting.
int wide_vectors_allow(int allow);
