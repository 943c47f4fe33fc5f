// Neighbour tables of both templates and the search for anchor pairs.
#pragma once

#include "anchor_search.h"
#include "neighbour_table.h"
