#include "net/frameutil.h"
