/*
 * Checks the fast approximations of exp2, log2, tanh and a one-turn sine against the standard
 * library. Each is sampled at 100001 points across its range, and the worst error must stay under
 * its tolerance. Three edge inputs are then pinned to exact results.
 */
#include "dsp/dsp_math.h"

#include <gtest/gtest.h>

#include <functional>

// The fast functions stand in for libm inside every per-sample loop; they must agree with it.
TEST (DspMath, FastFunctionsMatchTheStandardLibrary)
{
    struct Case
    {
        const char* name;
        std::function<float (float)> fast;
        std::function<double (double)> exact;
        float lo, hi;
        double tolerance; // relative, or absolute where the exact value is below 1
    };
    const Case cases[] = {
        { "exp2", DspMath::fastExp2, [] (double x) { return std::exp2 (x); }, -60.0f, 60.0f, 1.0e-6 },
        { "log2", DspMath::fastLog2, [] (double x) { return std::log2 (x); }, 1.0e-6f, 1.0e6f, 1.0e-6 },
        { "tanh", DspMath::fastTanh, [] (double x) { return std::tanh (x); }, -12.0f, 12.0f, 1.0e-6 },
        { "sin2pi", DspMath::fastSinTwoPi, [] (double p) { return std::sin (2.0 * M_PI * p); }, 0.0f, 1.0f, 1.0e-6 },
    };
    for (const auto& c : cases)
    {
        double worst = 0.0;
        for (int i = 0; i <= 100000; ++i)
        {
            // log2 is sampled geometrically, so every decade of 1e-6 .. 1e6 gets equal points; for
            // example i = 50000 gives 1e-6 * 1e12^0.5 = 1.
            const float x = c.name == std::string ("log2")
                                ? c.lo * std::pow (c.hi / c.lo, (float) i / 100000.0f)
                                : c.lo + (c.hi - c.lo) * (float) i / 100000.0f;
            const double exact = c.exact ((double) x);
            // Dividing by max (1, |exact|) makes the error relative for large values and absolute
            // near zero, where log2, tanh and the sine cross 0.
            const double error = std::abs ((double) c.fast (x) - exact) / std::max (1.0, std::abs (exact));
            worst = std::max (worst, error);
        }
        EXPECT_LT (worst, c.tolerance) << c.name;
    }
    // Far below the float range exp2 must flush to exactly zero, a NaN must pass through tanh, and
    // a large input must saturate to exactly 1.
    EXPECT_EQ (DspMath::fastExp2 (-200.0f), 0.0f);
    EXPECT_TRUE (std::isnan (DspMath::fastTanh (std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ (DspMath::fastTanh (50.0f), 1.0f);
}
