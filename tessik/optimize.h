#pragma once

// Refinement of a found rotation as a rotation vector, with GSL's Nelder-Mead simplex.

#include "crystal/readFiles.h"

#include <gsl/gsl_vector.h>

// The objective at the rotation vector x (radians) for the work pattern params: with
// b_j = normalize(R(x).recip.hkl_j).Qhat_j, sqrt(sum of (1 - b_j) / Ni), about the rms angular
// error over root 2.
double my_f(const gsl_vector* x, void* params);

// Minimises my_f from the pattern's rotation_matrix with first steps of startStep (radians) until
// the simplex is smaller than epsilon or maxIter iterations ran, then sets rotation_matrix to the
// fitted rotation (after convergence; otherwise to the start rotation) and recomputes err. 0
// converged, GSL_CONTINUE (-2) at the iteration limit, another GSL status when the minimiser
// failed, 1 (after a message, pattern untouched) when the pattern is refused.
int optimizeRotationVector(double startStep, double epsilon, unsigned maxIter, patternStructure* pattern);
