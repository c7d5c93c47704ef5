/*
 * Computes with integers only, a value being a significand times a power of two. quotient does the
 * scaling and rounding, round reuses it with divisor 1, and multiply stays exact.
 */
#include "extended.h"

namespace ext {
namespace {

int bitLength(u128 v)
{
    int n = 0;
    while (v) {
        v >>= 1;
        ++n;
    }
    return n;
}

// Rounds q + r/d (0 ≤ r < d) to an integer, halves to even.
u128 roundHalfEven(u128 q, u128 r, u128 d)
{
    const u128 twice = r * 2;
    if (twice > d || (twice == d && (q & 1)))
        return q + 1;
    return q;
}

} // namespace

Float quotient(u128 n, u128 d, int bits)
{
    if (n == 0)
        return {};
    // Scale so that the integer part of n·2^s / d has exactly `bits` bits.
    int s = bits - (bitLength(n) - bitLength(d));
    // The first guess can be one bit too long: for 1/1 at 4 bits, s = 4 gives 16, five bits, so s
    // drops to 3 and q is 8.
    for (;;) {
        const u128 num = s >= 0 ? n << s : n;
        const u128 den = s >= 0 ? d : d << -s;
        const u128 q = num / den;
        if (bitLength(q) > bits) {
            --s;
            continue;
        }
        if (bitLength(q) < bits) {
            ++s;
            continue;
        }
        u128 m = roundHalfEven(q, num % den, den);
        int e = -s;
        // Rounding up can carry into an extra bit: 31/2 at 4 bits gives 15.5, rounds to 16, and is
        // stored as 8 with e = 1.
        if (bitLength(m) > bits) {
            m >>= 1;
            ++e;
        }
        return {m, e};
    }
}

Float round(Float x, int bits)
{
    if (bitLength(x.m) <= bits)
        return x;
    Float r = quotient(x.m, 1, bits);
    r.e += x.e;
    return r;
}

Float multiply(Float a, Float b)
{
    return {a.m * b.m, a.e + b.e};
}

std::int64_t toInteger(Float x)
{
    if (x.e >= 0)
        return std::int64_t(x.m << x.e);
    const int k = -x.e;
    // Keeps the shift below the 128-bit width.
    if (k >= 127)
        return 0;
    const u128 one = u128(1) << k;
    return std::int64_t(roundHalfEven(x.m >> k, x.m & (one - 1), one));
}

} // namespace ext
