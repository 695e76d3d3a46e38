#include "tests/support/testif.h"
