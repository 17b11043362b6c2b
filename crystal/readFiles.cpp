#include "crystal/readFiles.h"
