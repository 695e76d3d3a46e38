#include "net/icmpservice.h"
