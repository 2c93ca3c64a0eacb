#pragma once
// The one 128-bit unsigned type (file times in nanoseconds). __extension__ keeps -Wpedantic quiet.

namespace velmoran {

__extension__ typedef unsigned __int128 u128;

}  // namespace velmoran
