// Memory map and interrupt controller to a known state: the board's SysInit (sys/seams.h).
#pragma once

#include "sys/seams.h"
