// The former name of page_support.h, for tests that still include it.
#include "page_support.h"
