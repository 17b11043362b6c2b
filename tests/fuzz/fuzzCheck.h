#pragma once

#include <cstdlib>

// A broken property is a finding like a crash: libFuzzer keeps the input that caused it.
inline void require(bool holds)
{
    if (!holds)
        std::abort();
}
