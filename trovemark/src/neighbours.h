// Neighbour tables of both templates and the search for anchor pairs.
#ifndef TROVEMARK_NEIGHBOURS_H
#define TROVEMARK_NEIGHBOURS_H

#include "anchor_search.h"
#include "neighbour_table.h"

#endif
