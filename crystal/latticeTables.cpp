#include "crystal/latticeTables.h"
