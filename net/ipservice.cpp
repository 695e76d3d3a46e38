#include "net/ipservice.h"
