// Stand-in for the appliance's checksum tool: "cksum -o 3 FILE..." prints, per
// file, "<crc> <size> <name>", where crc is the CRC-32 of ISO/IEC 8802-3 (the
// CRC of zlib's crc32) as an unsigned decimal.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4 || strcmp(argv[1], "-o") != 0 || strcmp(argv[2], "3") != 0) {
        fprintf(stderr, "usage: cksum -o 3 FILE...\n");
        return 1;
    }
    std::vector<unsigned char> buffer(1 << 20);
    int status = 0;
    for (int i = 3; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fprintf(stderr, "cksum: %s: %s\n", argv[i], strerror(errno));
            status = 1;
            continue;
        }
        uLong crc = crc32(0L, Z_NULL, 0);
        unsigned long long size = 0;
        ssize_t n;
        while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
            crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
            size += static_cast<unsigned long long>(n);
        }
        close(fd);
        if (n < 0) {
            fprintf(stderr, "cksum: %s: %s\n", argv[i], strerror(errno));
            status = 1;
            continue;
        }
        printf("%lu %llu %s\n", crc, size, argv[i]);
    }
    return status;
}
