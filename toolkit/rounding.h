// Integer division rounded towards minus infinity, for the layout rules that
// centre text and boxes: C++ division rounds towards zero, which shifts
// negative offsets by one pixel.
#pragma once

#include <concepts>

template <std::integral Int>
constexpr Int floorDiv(Int a, Int b) {
    Int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
