#pragma once

#include <cstdint>

namespace tavrin {

// SplitMix64 with a fixed seed: the backdrop painters' only source of scatter, so a picture is
// the same at every repaint and on every platform.
class PackRandom {
public:
    explicit PackRandom(std::uint64_t seed) : _state(seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1): the top 53 bits over 2^53.
    double rnd() { return double(next() >> 11) * 0x1.0p-53; }
    // Uniform in [0, n): ⌊rnd × n⌋.
    int rndInt(int n) { return int(rnd() * n); }
    bool rndBool() { return rndInt(2) == 0; }

private:
    std::uint64_t _state;
};

} // namespace tavrin
