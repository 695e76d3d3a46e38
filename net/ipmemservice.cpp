#include "net/ipmemservice.h"
