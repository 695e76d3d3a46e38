// Processor start-up: the clock, power, memory-accelerator and external-memory set-up that the
// reset code runs before the stacks are set. It is plain register work, called with a provisional
// stack and before the initialised data exist, so it uses no static data.
#pragma once

extern "C" void ResetClockSetup();
