// The former name of page_support.h, for tests that still include it.
#pragma once

#include "page_support.h"
