/*
 * Writes, reads and lists host files for tests with plain POSIX calls; WriteHostFile relies on
 * MakeHostDirs to create the parent folders first.
 */
#include "tests/sandbox/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sandbox {

// Each non-empty part is prefixed with "/", so the path is always built from the root. An EEXIST
// error is accepted, so folders that already exist pass.
void MakeHostDirs(const std::string& path, mode_t mode) {
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        partial += "/" + part;
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot create " + partial + ": " + strerror(errno));
        }
    }
}

void WriteHostFile(const std::string& path, std::string_view content, mode_t mode) {
    MakeHostDirs(path.substr(0, path.rfind('/')));
    ::unlink(path.c_str());
    // The old file is unlinked first, so this always creates a new file and never writes through
    // an existing one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + strerror(errno));
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The mode given to open is reduced by the umask, so fchmod sets it exactly.
    fchmod(fd, mode);
    ::close(fd);
}

std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ListHostDir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && name != "lost+found") names.push_back(name);
        }
        closedir(dir);
    }
    // The names are sorted by byte order, so the result does not depend on readdir's order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace sandbox
