// Renders one capture of a virtual finger as a binary PGM file.
//   palvex_sim_render <out.pgm> [finger 1..10] [seed] [settle 0..2]
#include "fingerprint_render.h"
#include "sim_random.h"
#include "virtual_finger.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s out.pgm [finger] [seed] [settle]\n", argv[0]);
        return 2;
    }
    int finger = argc > 2 ? std::atoi(argv[2]) : 1;
    unsigned long long seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    int settle = argc > 4 ? std::atoi(argv[4]) : 2;
    if (finger < 1 || finger > 10) {
        std::fprintf(stderr, "finger must be 1..10\n");
        return 2;
    }
    simreader::Finger f = simreader::MakeFinger(finger);
    simreader::Impression imp = simreader::TakeImpression(f, seed);
    auto start = std::chrono::steady_clock::now();
    auto pixels = simreader::RenderImpression(f, imp, settle);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::FILE *out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "P5\n%d %d\n255\n", simreader::kImageWidth, simreader::kImageHeight);
    std::fwrite(pixels.data(), 1, pixels.size(), out);
    std::fclose(out);
    std::printf("finger %d (%zu minutiae), %zu seen in this impression, rendered in %.1f ms\n",
                finger, f.minutiae.size(), imp.minutiae.size(), took.count());
    return 0;
}
