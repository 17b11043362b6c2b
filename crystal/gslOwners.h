#pragma once

// Ownership of the GSL objects of the two programs' simplex refinements, and the switch of GSL's
// error handler for their duration. Header only: the library itself does not use GSL.

#include <gsl/gsl_errno.h>
#include <gsl/gsl_multimin.h>

#include <memory>

// GSL's default handler aborts the process on any reported error (a non-finite objective, a
// failed allocation); with it off every call reports through its status instead. The handler in
// force before comes back on every way out.
class gslErrorHandlerOff {
public:
    gslErrorHandlerOff() : previous_(gsl_set_error_handler_off()) {}
    ~gslErrorHandlerOff() { gsl_set_error_handler(previous_); }
    gslErrorHandlerOff(const gslErrorHandlerOff&) = delete;
    gslErrorHandlerOff& operator=(const gslErrorHandlerOff&) = delete;

private:
    gsl_error_handler_t* previous_;
};

struct gslVectorFree {
    void operator()(gsl_vector* v) const { gsl_vector_free(v); }
};
struct gslMinimizerFree {
    void operator()(gsl_multimin_fminimizer* s) const { gsl_multimin_fminimizer_free(s); }
};
using gslVector = std::unique_ptr<gsl_vector, gslVectorFree>;
using gslMinimizer = std::unique_ptr<gsl_multimin_fminimizer, gslMinimizerFree>;
