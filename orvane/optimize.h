#pragma once

// Refinement of a grain's Euler angles with GSL's Nelder-Mead simplex.

#include "crystal/readFiles.h"

#include <gsl/gsl_vector.h>

// Minimises my_f over the pattern's Euler angles from where they stand, with steps of startStep
// (radians), until the simplex is smaller than epsilon or after maxIter iterations (at least one);
// then rewrites EulerAngles and the angular error of every entry. Returns 1, with a message and
// nothing changed, for a pattern it cannot refine; otherwise 0 (converged), GSL_CONTINUE (-2, the
// iteration limit) or the status of a failed step of the minimiser.
int optimizeEulerAngles(unsigned long maxIter, patternStructure* pattern, double startStep, double epsilon);

// The objective: the root mean square of 1 - cos(angle) between each measured Ghat and the
// direction of its hkl at the Euler angles x; params is the pattern.
double my_f(const gsl_vector* x, void* params);
