#include "net/udpservice.h"
