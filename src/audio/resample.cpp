#include "audio/resample.h"

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QV_RESAMPLE_AVX2 1
#endif

// Contraction is off for this file (extra.cmake): a fused multiply-add would round differently on
// machines that have one, and the output must not depend on the machine.

namespace qv::audio {

namespace {

constexpr int half_width = 16;
constexpr std::size_t taps = 2 * half_width + 1;
constexpr double cutoff_factor = 0.94;
constexpr double window_scale = 0.0625;  // 1 / half_width
constexpr double sinc_guard = 1e-9;
constexpr double weight_sum_guard = 2.220446049250313e-16;

struct Plan {
    double ratio;
    double cutoff;
    std::size_t out_len;
};

Plan plan_for(std::size_t n, std::uint32_t rate)
{
    double ratio = static_cast<double>(target_rate) / static_cast<double>(rate);
    double cutoff = ratio < 1.0 ? cutoff_factor * ratio : cutoff_factor;
    double len = std::round(static_cast<double>(n) * ratio);
    std::size_t out_len;
    if (!(len > 0.0))
        out_len = 0;
    else if (len >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
        out_len = std::numeric_limits<std::size_t>::max();
    else
        out_len = static_cast<std::size_t>(len);
    return {ratio, cutoff, out_len};
}

// The weight of input sample j for an output at distance d = j - t.
inline double tap_weight(double cutoff, double d)
{
    double x = cutoff * d;
    double sinc;
    if (std::fabs(x) < sinc_guard) {
        sinc = 1.0;
    } else {
        double px = x * std::numbers::pi;
        sinc = std::sin(px) / px;
    }
    double u = d * window_scale;
    double w;
    if (std::fabs(u) > 1.0) {
        w = 0.0;
    } else {
        double a = (u + 1.0) * std::numbers::pi;
        w = (-0.5 * std::cos(a) + 0.42) + 0.08 * std::cos(a + a);
    }
    return sinc * w;
}

inline double clamp_unit(double y)
{
    // Written as comparisons so that a NaN passes through both.
    y = y < -1.0 ? -1.0 : y;
    return y > 1.0 ? 1.0 : y;
}

inline float finish(double acc, double wsum)
{
    return static_cast<float>(clamp_unit(std::fabs(wsum) > weight_sum_guard ? acc / wsum : 0.0));
}

// Where each output falls on the input's time axis, kept exact: with g the greatest common divisor of
// the two rates, output i sits at i * (rate / g) / (16000 / g) input samples, that is `phase` of
// `phases` parts past the whole sample `whole`. Stepping in integers keeps the last outputs of a
// five-minute recording as precise as its first ones (i / ratio in floating point drifts by up to
// 2e-9 of a sample there), and sorts the outputs into `phases` kinds that share their weights.
class Position {
public:
    explicit Position(std::uint32_t rate)
    {
        std::uint32_t g = std::gcd(rate, target_rate);
        m_phases = target_rate / g;
        std::uint32_t step = rate / g;
        m_whole_step = step / m_phases;
        m_phase_step = step % m_phases;
    }

    std::uint32_t phases() const { return m_phases; }
    std::uint64_t whole() const { return m_whole; }
    std::uint32_t phase() const { return m_phase; }

    void next()
    {
        m_whole += m_whole_step;
        m_phase += m_phase_step;
        if (m_phase >= m_phases) {
            m_phase -= m_phases;
            ++m_whole;
        }
    }

private:
    std::uint32_t m_phases {1};
    std::uint32_t m_whole_step {0};
    std::uint32_t m_phase_step {0};
    std::uint64_t m_whole {0};
    std::uint32_t m_phase {0};
};

// The 33 weights of each phase with the inverse of their sum, each phase worked out the first time an
// output needs it: 16,000 / g phases (160 at 44.1 kHz, 1 at 48 kHz, up to 16,000 for a rate that
// shares no factor with 16 kHz, of which a short recording uses few).
class PhaseWeights {
public:
    PhaseWeights(double cutoff, std::uint32_t phases)
        : m_cutoff(cutoff),
          m_coef(std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(phases) * taps)),
          m_scale(std::make_unique_for_overwrite<double[]>(phases)),
          m_ready(std::make_unique<bool[]>(phases)),
          m_phases(phases)
    {
    }

    // The weights of taps -16 ... 16 for an output `phase` / phases past its whole input sample.
    const double* coef(std::uint32_t phase)
    {
        if (!m_ready[phase]) fill(phase);
        return &m_coef[static_cast<std::size_t>(phase) * taps];
    }
    // 1 / (the sum of the phase's weights), or 0 where that sum is too small to divide by.
    double scale(std::uint32_t phase) const { return m_scale[phase]; }

private:
    void fill(std::uint32_t phase)
    {
        // The output's distance back to its whole sample, c - t.
        double offset = -(static_cast<double>(phase) / static_cast<double>(m_phases));
        double* row = &m_coef[static_cast<std::size_t>(phase) * taps];
        double wsum = 0.0;
        for (int k = -half_width; k <= half_width; ++k) {
            double coef = tap_weight(m_cutoff, static_cast<double>(k) + offset);
            row[k + half_width] = coef;
            wsum = wsum + coef;
        }
        m_scale[phase] = std::fabs(wsum) > weight_sum_guard ? 1.0 / wsum : 0.0;
        m_ready[phase] = true;
    }

    double m_cutoff;
    std::unique_ptr<double[]> m_coef;
    std::unique_ptr<double[]> m_scale;
    std::unique_ptr<bool[]> m_ready;
    std::uint32_t m_phases;
};

// The weighted sum of the 33 samples from x[0] (tap -16) on, as eight running sums over every eighth
// tap: independent chains the processor overlaps, in the order the vector form below keeps too, so
// that both give the same bits.
inline double interior_sum(const float* x, const double* coef)
{
    double a[4] = {0.0, 0.0, 0.0, 0.0};
    double b[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t k = 0; k + 8 <= taps; k += 8) {
        for (std::size_t l = 0; l < 4; ++l) a[l] = a[l] + static_cast<double>(x[k + l]) * coef[k + l];
        for (std::size_t l = 0; l < 4; ++l) b[l] = b[l] + static_cast<double>(x[k + 4 + l]) * coef[k + 4 + l];
    }
    double t[4];
    for (std::size_t l = 0; l < 4; ++l) t[l] = a[l] + b[l];
    return ((t[0] + t[1]) + (t[2] + t[3])) + static_cast<double>(x[taps - 1]) * coef[taps - 1];
}

#ifdef QV_RESAMPLE_AVX2
// The same sums four taps to a register: on processors with AVX2 (nearly every x86-64 one made since
// 2013, checked at run time) this halves the work of the loop that costs the most.
__attribute__((target("avx2"))) inline double interior_sum_avx2(const float* x, const double* coef)
{
    __m256d a = _mm256_setzero_pd();
    __m256d b = _mm256_setzero_pd();
    for (std::size_t k = 0; k + 8 <= taps; k += 8) {
        a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(x + k)), _mm256_loadu_pd(coef + k)));
        b = _mm256_add_pd(b, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(x + k + 4)), _mm256_loadu_pd(coef + k + 4)));
    }
    alignas(32) double t[4];
    _mm256_store_pd(t, _mm256_add_pd(a, b));
    return ((t[0] + t[1]) + (t[2] + t[3])) + static_cast<double>(x[taps - 1]) * coef[taps - 1];
}
#endif

// An output near either end of the input: the taps outside it drop out of both sums.
float edge_output(const float* s, std::uint64_t n, std::uint64_t c, const double* coef)
{
    double acc = 0.0;
    double wsum = 0.0;
    for (int k = -half_width; k <= half_width; ++k) {
        auto j = static_cast<std::int64_t>(c) + k;
        if (j < 0 || static_cast<std::uint64_t>(j) >= n) continue;
        double w = coef[k + half_width];
        acc = acc + static_cast<double>(s[j]) * w;
        wsum = wsum + w;
    }
    return finish(acc, wsum);
}

// Every output in order; `Sum` is one of the forms of interior_sum.
template <class Sum>
inline __attribute__((always_inline)) void resample_into(std::span<const float> samples, std::span<float> out,
                                                         Position at, PhaseWeights& weights, Sum sum)
{
    const float* s = samples.data();
    const std::uint64_t n = samples.size();
    for (float& y : out) {
        std::uint64_t c = at.whole();
        const double* coef = weights.coef(at.phase());
        if (c >= half_width && c + half_width < n)
            y = static_cast<float>(clamp_unit(sum(s + (c - half_width), coef) * weights.scale(at.phase())));
        else
            y = edge_output(s, n, c, coef);
        at.next();
    }
}

void resample_portable(std::span<const float> samples, std::span<float> out, Position at, PhaseWeights& weights)
{
    resample_into(samples, out, at, weights, interior_sum);
}

#ifdef QV_RESAMPLE_AVX2
__attribute__((target("avx2"))) void resample_avx2(std::span<const float> samples, std::span<float> out, Position at,
                                                   PhaseWeights& weights)
{
    resample_into(samples, out, at, weights, [](const float* x, const double* coef) { return interior_sum_avx2(x, coef); });
}
#endif

}  // namespace

std::vector<float> resample_to_16k_direct(std::span<const float> samples, std::uint32_t rate)
{
    std::size_t n = samples.size();
    if (n == 0 || rate == target_rate || rate == 0) return {samples.begin(), samples.end()};
    Plan plan = plan_for(n, rate);
    std::vector<float> out;
    out.reserve(plan.out_len);
    const auto count = static_cast<std::int64_t>(n);
    for (std::size_t i = 0; i < plan.out_len; ++i) {
        double t = static_cast<double>(i) / plan.ratio;
        auto c = static_cast<std::int64_t>(std::floor(t));
        double offset = static_cast<double>(c) - t;
        double acc = 0.0;
        double wsum = 0.0;
        for (int k = -half_width; k <= half_width; ++k) {
            std::int64_t j = c + k;
            if (j < 0 || j >= count) continue;
            double coef = tap_weight(plan.cutoff, static_cast<double>(k) + offset);
            acc = acc + static_cast<double>(samples[static_cast<std::size_t>(j)]) * coef;
            wsum = wsum + coef;
        }
        out.push_back(finish(acc, wsum));
    }
    return out;
}

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate, ResampleKernel kernel)
{
    std::size_t n = samples.size();
    if (n == 0 || rate == target_rate || rate == 0) return {samples.begin(), samples.end()};
    Plan plan = plan_for(n, rate);
    std::vector<float> out(plan.out_len);
    Position at(rate);
    PhaseWeights weights(plan.cutoff, at.phases());
#ifdef QV_RESAMPLE_AVX2
    if (kernel == ResampleKernel::Best && __builtin_cpu_supports("avx2")) {
        resample_avx2(samples, out, at, weights);
        return out;
    }
#endif
    resample_portable(samples, out, at, weights);
    return out;
}

}  // namespace qv::audio
