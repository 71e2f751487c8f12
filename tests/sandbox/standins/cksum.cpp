// Stand-in for the appliance's checksum tool: "cksum -o 3 FILE..." prints, per
// file, "<crc> <size> <name>" (cksum_output.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/sandbox/cksum_output.h"

int main(int argc, char** argv) {
    if (argc < 4 || strcmp(argv[1], "-o") != 0 || strcmp(argv[2], "3") != 0) {
        fprintf(stderr, "usage: cksum -o 3 FILE...\n");
        return 1;
    }
    int status = 0;
    for (int i = 3; i < argc; ++i) {
        std::string line, error;
        if (!sandbox::CksumOutputLine(argv[i], argv[i], &line, &error)) {
            fprintf(stderr, "cksum: %s: %s\n", argv[i], error.c_str());
            status = 1;
            continue;
        }
        printf("%s\n", line.c_str());
    }
    return status;
}
