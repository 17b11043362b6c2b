#pragma once

// The library is compiled once for each program; CRYSTAL_TESSIK selects the
// behaviour of the pair-based indexer where the two programs differ.
#ifdef CRYSTAL_TESSIK
inline constexpr bool forTessik = true;
#else
inline constexpr bool forTessik = false;
#endif
