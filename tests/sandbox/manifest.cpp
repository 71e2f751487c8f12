/*
 * Builds the lines of a checksum manifest for files in a folder. Each line is the checksum tool's
 * output line followed by a probe key and probe sum computed here from lstat and the file's first
 * four bytes. WriteManifest parses each line back into five words to total the size, key and sum
 * columns, optionally appends a "# Velkcksum" trailer with those totals, and only then writes
 * folder/checksum.velk.
 */
#include "tests/sandbox/manifest.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/sandbox/cksum_output.h"

namespace sandbox {
namespace {

struct Probe {
    long long key;
    long long sum;
    long long size;
};

// The probe at position 0, computed here independently of the program.
Probe ProbeAtStart(const std::string& path) {
    struct stat st;
    // A name that lstat cannot find throws, so a bad name aborts the whole manifest.
    if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("no file " + path);
    if (st.st_size == 0) return {0, 2767, 0};
    std::ifstream in(path, std::ios::binary);
    unsigned char bytes[4] = {};
    in.read(reinterpret_cast<char*>(bytes), 4);
    // Bytes past the end of a short file stay 0 from the initializer: a 3-byte file holding 1, 2,
    // 3 gives key 3 and sum 6.
    return {st.st_size, bytes[0] + bytes[1] + bytes[2] + bytes[3], st.st_size};
}

}  // namespace

std::string ManifestLine(const std::string& folder, const std::string& name) {
    std::string tool_line, error;
    if (!CksumOutputLine(folder + "/" + name, name, &tool_line, &error)) {
        throw std::runtime_error("cksum failed on " + name + ": " + error);
    }
    Probe probe = ProbeAtStart(folder + "/" + name);
    return tool_line + " " + std::to_string(probe.key) + " " + std::to_string(probe.sum);
}

void WriteManifest(const std::string& folder, const std::vector<std::string>& names, bool trailer) {
    std::ostringstream text;
    long long total_size = 0, total_key = 0, total_sum = 0;
    for (const std::string& name : names) {
        std::string line = ManifestLine(folder, name);
        text << line << "\n";
        std::istringstream fields(line);
        std::string crc, size, file, key, sum;
        // The tool line supplies crc, size and file, so the probe key and sum are the fourth and
        // fifth words.
        fields >> crc >> size >> file >> key >> sum;
        total_size += std::stoll(size);
        total_key += std::stoll(key);
        total_sum += std::stoll(sum);
    }
    if (trailer) {
        text << "# Velkcksum " << total_size << " " << total_key << " " << total_sum << "\n";
    }
    // The file is written once, after every line succeeded, so a throwing name leaves no new
    // manifest behind.
    std::ofstream(folder + "/checksum.velk", std::ios::binary) << text.str();
}

}  // namespace sandbox
