// pellworth-fx2-program: writes the RAM program a simulated FX2 recorder without firmware is
// loaded with, for the Resources folder of the plug-in that carries it.
#include "sim/fx2/fx2ramprogram.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: pellworth-fx2-program OUTPUT PRODUCT-ID SIZE\n", stderr);
        return 2;
    }
    const uint16_t productId = uint16_t(std::strtoul(argv[2], nullptr, 0));
    const size_t size = std::strtoul(argv[3], nullptr, 0);
    const std::vector<uint8_t> program = Sim::Fx2RamProgram::make(0x2C4A, productId, size);
    if (program.size() != size) {
        std::fprintf(stderr, "pellworth-fx2-program: no program of %zu bytes\n", size);
        return 2;
    }
    FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::fprintf(stderr, "pellworth-fx2-program: cannot write %s\n", argv[1]);
        return 1;
    }
    const bool written = std::fwrite(program.data(), 1, program.size(), file) == program.size();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "pellworth-fx2-program: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
