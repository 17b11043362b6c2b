#include "crystal/checkFileType.h"
