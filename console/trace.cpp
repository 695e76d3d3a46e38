#include "console/trace.h"
