#include "net/dhcpservice.h"
