#include "net/arpservice.h"
