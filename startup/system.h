// Memory map and interrupt controller to a known state; the first call of main.
#pragma once

void SysInit();
