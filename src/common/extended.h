#pragma once
#include <cstdint>

// Exact emulation of the 80-bit extended arithmetic (64-bit significand)
// that the player's level and seek rules are defined in, so that they give
// the same results where long double is not the x87 type.
namespace ext {

using u128 = unsigned __int128;

// m × 2^e, m ≥ 0.
struct Float
{
    u128 m = 0;
    int e = 0;
};

inline constexpr int kExtended = 64;
inline constexpr int kDouble = 53;

// n / d rounded to `bits` significant bits, halves to even (d > 0).
Float quotient(u128 n, u128 d, int bits);
// x rounded to `bits` significant bits, halves to even.
Float round(Float x, int bits);
// The exact product; both significands must be below 2^64.
Float multiply(Float a, Float b);
// x rounded to the nearest integer, halves to even.
std::int64_t toInteger(Float x);

} // namespace ext
