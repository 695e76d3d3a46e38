#include "sys/systime.h"
