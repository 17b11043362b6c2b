#include "crystal/lattice.h"
