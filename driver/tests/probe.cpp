// A second process for the driver tests: makes one driver call and prints its result and the
// last-error code ("result error").
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "portvx.h"

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const char* call = argv[1];
    auto arg = [&](int i) { return static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0)); };
    unsigned long result = 0;
    if (std::strcmp(call, "cards") == 0) {
        result = static_cast<unsigned long>(GetNumCards());
    } else if (std::strcmp(call, "in8") == 0 && argc == 4) {
        result = RelInPortB(static_cast<int32_t>(arg(2)), arg(3));
    } else if (std::strcmp(call, "out8") == 0 && argc == 5) {
        result =
            static_cast<unsigned long>(RelOutPortB(static_cast<int32_t>(arg(2)), arg(3), arg(4)));
    } else {
        return 2;
    }
    std::printf("%lu %lu\n", result, static_cast<unsigned long>(PortvxGetLastError()));
    return 0;
}
