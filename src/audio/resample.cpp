#include "audio/resample.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

// Every sum below must be evaluated in the written order and without fused multiply-adds: the fast
// path is checked against the direct formula bit for bit (extra.cmake turns contraction off here).

namespace qv::audio {

namespace {

constexpr int half_width = 16;
constexpr int taps = 2 * half_width + 1;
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

inline float finish(double acc, double wsum)
{
    double y = std::fabs(wsum) > weight_sum_guard ? acc / wsum : 0.0;
    if (y < -1.0) y = -1.0;
    if (y > 1.0) y = 1.0;
    return static_cast<float>(y);
}

// The weights of the 33 taps for one fractional offset (c - t), and their sum over all taps.
struct Kernel {
    std::array<double, taps> coef;
    double wsum;
};

void fill_kernel(Kernel& kernel, double cutoff, double offset)
{
    double wsum = 0.0;
    for (int k = -half_width; k <= half_width; ++k) {
        double coef = tap_weight(cutoff, static_cast<double>(k) + offset);
        kernel.coef[static_cast<std::size_t>(k + half_width)] = coef;
        wsum = wsum + coef;
    }
    kernel.wsum = wsum;
}

// Kernels by the exact bits of their offset. Common rates need a handful (48 kHz: 1, 44.1 kHz:
// about 1,600 over five minutes); past the limit further offsets are computed where they are needed.
class KernelCache {
public:
    KernelCache(double cutoff, std::size_t outputs) : m_cutoff(cutoff)
    {
        std::size_t wanted = std::min(max_kernels, outputs);
        m_capacity = wanted;
        m_slot_bits = 4;
        while ((std::size_t {1} << m_slot_bits) < 4 * wanted) ++m_slot_bits;
        m_slots.resize(std::size_t {1} << m_slot_bits);
        m_kernels.reserve(m_capacity);  // references handed out stay valid
    }

    // The kernel of `offset`; nullptr when it is not cached and there is no room left.
    const Kernel* find_or_add(double offset)
    {
        std::uint64_t key = std::bit_cast<std::uint64_t>(offset);
        std::size_t mask = m_slots.size() - 1;
        std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - m_slot_bits));
        for (;;) {
            Slot& s = m_slots[slot];
            if (s.index == 0) break;
            if (s.key == key) return &m_kernels[s.index - 1];
            slot = (slot + 1) & mask;
        }
        if (m_kernels.size() >= m_capacity) return nullptr;
        m_kernels.emplace_back();
        fill_kernel(m_kernels.back(), m_cutoff, offset);
        m_slots[slot] = {key, static_cast<std::uint32_t>(m_kernels.size())};
        return &m_kernels.back();
    }

private:
    static constexpr std::size_t max_kernels = 4096;
    struct Slot {
        std::uint64_t key {0};
        std::uint32_t index {0};  // 0: empty, else 1 + position in m_kernels
    };

    double m_cutoff;
    std::size_t m_capacity {0};
    int m_slot_bits {4};
    std::vector<Slot> m_slots;
    std::vector<Kernel> m_kernels;
};

// An output near either end of the input: the taps outside it drop out of both sums.
float edge_output(const float* s, std::int64_t n, std::int64_t c, const Kernel& kernel)
{
    double acc = 0.0;
    double wsum = 0.0;
    for (int k = -half_width; k <= half_width; ++k) {
        std::int64_t j = c + k;
        if (j < 0 || j >= n) continue;
        double coef = kernel.coef[static_cast<std::size_t>(k + half_width)];
        acc = acc + static_cast<double>(s[j]) * coef;
        wsum = wsum + coef;
    }
    return finish(acc, wsum);
}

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

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate)
{
    std::size_t n = samples.size();
    if (n == 0 || rate == target_rate || rate == 0) return {samples.begin(), samples.end()};
    Plan plan = plan_for(n, rate);
    std::vector<float> out(plan.out_len);
    KernelCache cache(plan.cutoff, plan.out_len);
    Kernel uncached {};

    const float* s = samples.data();
    const auto count = static_cast<std::int64_t>(n);
    auto position = [&](std::size_t i, std::int64_t& c) {
        double t = static_cast<double>(i) / plan.ratio;
        c = static_cast<std::int64_t>(std::floor(t));
        return static_cast<double>(c) - t;
    };
    auto interior = [&](std::int64_t c) { return c >= half_width && c + half_width < count; };

    std::size_t i = 0;
    // Four outputs at a time: their sums are independent chains the processor can overlap, while each
    // one still adds its taps in the formula's order.
    constexpr std::size_t lanes = 4;
    while (i < plan.out_len) {
        if (i + lanes <= plan.out_len) {
            std::int64_t c[lanes];
            double offset[lanes];
            for (std::size_t l = 0; l < lanes; ++l) offset[l] = position(i + l, c[l]);
            const Kernel* kernel[lanes] = {};
            bool batch = interior(c[0]) && interior(c[lanes - 1]);
            for (std::size_t l = 0; batch && l < lanes; ++l) batch = (kernel[l] = cache.find_or_add(offset[l])) != nullptr;
            if (batch) {
                const float* base[lanes];
                for (std::size_t l = 0; l < lanes; ++l) base[l] = s + (c[l] - half_width);
                double acc[lanes] = {0.0, 0.0, 0.0, 0.0};
                for (std::size_t k = 0; k < taps; ++k)
                    for (std::size_t l = 0; l < lanes; ++l)
                        acc[l] = acc[l] + static_cast<double>(base[l][k]) * kernel[l]->coef[k];
                for (std::size_t l = 0; l < lanes; ++l) out[i + l] = finish(acc[l], kernel[l]->wsum);
                i += lanes;
                continue;
            }
        }
        std::int64_t c;
        double offset = position(i, c);
        const Kernel* kernel = cache.find_or_add(offset);
        if (!kernel) {
            fill_kernel(uncached, plan.cutoff, offset);
            kernel = &uncached;
        }
        out[i] = edge_output(s, count, c, *kernel);
        ++i;
    }
    return out;
}

}  // namespace qv::audio
