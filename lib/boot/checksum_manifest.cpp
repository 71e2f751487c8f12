// Verifying a folder against its manifest, and the four-byte probe.
#include "lib/boot/checksum_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/error_state.h"
#include "lib/files/fresh_file.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "lib/raii.h"

namespace {

constexpr int kLineBuffer = 512;  // a longer line reads as two
constexpr size_t kNumberField = 15;
constexpr size_t kNameField = 255;
constexpr char kTrailerWord[] = "Velkcksum";

// Fixed answers for files that are not read: devices and FIFOs.
constexpr int64_t kBlockDevicePosition = 117, kBlockDeviceSum = 2552;
constexpr int64_t kCharDevicePosition = 130, kCharDeviceSum = 1814;
constexpr int64_t kFifoPosition = 51, kFifoSum = 1824;
constexpr int64_t kEmptyFileSum = 2767;

bool IsFieldEnd(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\0';
}

// Splits a line into fields: blanks separate them, and a field that reaches
// its longest length is closed there (what follows begins the next field).
class FieldReader {
  public:
    explicit FieldReader(std::string_view line) : line_(line) {}

    bool Next(size_t longest, std::string& field) {
        while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
        size_t start = pos_;
        while (pos_ < line_.size() && !IsFieldEnd(line_[pos_]) && pos_ - start < longest) ++pos_;
        field.assign(line_.substr(start, pos_ - start));
        return !field.empty();
    }
    std::string_view Rest() const { return line_.substr(pos_); }

  private:
    std::string_view line_;
    size_t pos_ = 0;
};

struct Totals {
    int64_t size = 0;
    int64_t key = 0;
    int64_t sum = 0;
};

int64_t ToInt64(const std::string& text) {
    return strtoll(text.c_str(), nullptr, 10);
}

// Adds a number taken from the manifest to a total; false when the total would
// leave the 64-bit range (no real folder comes near it: the manifest is bad).
bool AddToTotal(int64_t& total, int64_t value) {
    return !__builtin_add_overflow(total, value, &total);
}

// "#", blanks, "Velkcksum", then the three totals.
int CheckTrailer(std::string_view line, const Totals& totals, bool verified) {
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    size_t word_len = strlen(kTrailerWord);
    if (line.substr(0, word_len) != kTrailerWord || line.size() == word_len ||
        !IsFieldEnd(line[word_len])) {
        return VLIBC_ERR_CKSUM_MISMATCH;
    }
    FieldReader fields(line.substr(word_len));
    std::string size, key, sum;
    if (!fields.Next(kNumberField, size) || !fields.Next(kNumberField, key) ||
        !fields.Next(kNumberField, sum)) {
        return VLIBC_ERR_CKSUM_MISMATCH;
    }
    bool totals_match =
        ToInt64(size) == totals.size && ToInt64(key) == totals.key && ToInt64(sum) == totals.sum;
    return totals_match && verified ? 0 : VLIBC_ERR_CKSUM_MISMATCH;
}

bool WriteAll(int fd, std::string_view bytes) {
    return VLIBCProcWrite(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Puts the checksum tool's answer for path into /tmp/cksum.tmp; files that are
// not read get a fixed answer.
int WriteToolOutput(const char* path, const struct stat& st) {
    // A new file each time rather than a truncated one: never reached through a
    // link, and ext4 does not flush a replaced file's data on close.
    UniqueFd out = CreateFreshFileAt(kToolOutputPath, 0600);
    if (!out) return VLIBC_ERR_PIPE;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        return WriteAll(out.get(), "0 0\n") ? 0 : VLIBC_ERR_PIPE;
    }
    if (S_ISLNK(st.st_mode)) {
        return WriteAll(out.get(), "0 " + std::to_string(st.st_size) + "\n") ? 0 : VLIBC_ERR_PIPE;
    }
    FILE* tool = VLIBCPopen(kChecksumTool, "r", "-o", "3", path, nullptr);
    if (!tool) return VLIBC_ERR_PIPE;
    int result = 0;
    char line[kLineBuffer];
    while (VLIBCProcFgets(line, sizeof(line), tool)) {
        if (result == 0 && !WriteAll(out.get(), line)) {
            VLogTagged(LOG_ERR, "checksum_verify", __LINE__, "failed to write %s [%m]",
                       kToolOutputPath);
            result = VLIBC_ERR_WRITE;
        }
    }
    int status = VLIBCPclose(tool);
    if (status != 0 && result == 0) result = VLIBC_ERR_PIPE;
    return result;
}

// The tool's first line must begin with the manifest's checksum and size, as text.
int CompareToolOutput(const std::string& checksum, const std::string& size) {
    UniqueFile in(nullptr);
    int fd = ::open(kToolOutputPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) in.reset(fdopen(fd, "r"));
    if (!in) {
        if (fd >= 0) ::close(fd);
        return VLIBC_ERR_OPEN;
    }
    char line[kLineBuffer] = {};
    if (!fgets(line, sizeof(line), in.get())) {
        return ferror(in.get()) ? VLIBC_ERR_READ : VLIBC_ERR_CKSUM_MISMATCH;
    }
    FieldReader fields(line);
    std::string tool_checksum, tool_size;
    fields.Next(kNumberField, tool_checksum);
    fields.Next(kNumberField, tool_size);
    return tool_checksum == checksum && tool_size == size ? 0 : VLIBC_ERR_CKSUM_MISMATCH;
}

struct Entry {
    std::string checksum, size, name, key, sum;
};

bool ParseEntry(std::string_view line, Entry& entry) {
    FieldReader fields(line);
    return fields.Next(kNumberField, entry.checksum) && fields.Next(kNumberField, entry.size) &&
           fields.Next(kNameField, entry.name) && fields.Next(kNumberField, entry.key) &&
           fields.Next(kNumberField, entry.sum);
}

// Checks the file at path against one entry: the tool's answer, the probe.
int VerifyEntryAt(const std::string& path, const Entry& entry, Totals& totals) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return VLIBC_ERR_STAT;
    if (int err = WriteToolOutput(path.c_str(), st); err != 0) return err;

    if (!AddToTotal(totals.key, ToInt64(entry.key))) return VLIBC_ERR_CKSUM_MISMATCH;
    int64_t position = ToInt64(entry.key), probed_sum = 0, probed_size = 0;
    if (int err = VLIBCChecksumSample(path.c_str(), &position, &probed_sum, &probed_size);
        err != 0) {
        return err;
    }
    if (ToInt64(entry.sum) != probed_sum || ToInt64(entry.size) != probed_size) {
        return VLIBC_ERR_CKSUM_MISMATCH;
    }
    if (!AddToTotal(totals.sum, probed_sum)) return VLIBC_ERR_CKSUM_MISMATCH;
    if (int err = CompareToolOutput(entry.checksum, entry.size); err != 0) return err;
    if (!AddToTotal(totals.size, probed_size)) return VLIBC_ERR_CKSUM_MISMATCH;
    return 0;
}

int VerifyEntry(const char* directory, std::string_view line, Totals& totals) {
    Entry entry;
    if (!ParseEntry(line, entry)) return VLIBC_ERR_CKSUM_MISMATCH;
    // The path is never cut: a name of the longest length must still be found.
    return VerifyEntryAt(std::string(directory) + "/" + entry.name, entry, totals);
}

UniqueFile OpenManifest(const char* directory) {
    const std::string path = std::string(directory) + "/" + kManifestName;
    return UniqueFile(fopen(path.c_str(), "re"));
}

}  // namespace

int VLIBCChecksumVerify(const char* directory) {
    if (!directory || !*directory) return VLIBC_ERR_CKSUM_NO_DIR;
    UniqueFile manifest = OpenManifest(directory);
    if (!manifest) return VLIBC_ERR_OPEN;

    Totals totals;
    bool verified = false;
    char line[kLineBuffer];
    while (fgets(line, sizeof(line), manifest.get())) {
        if (line[0] == '\n' || line[0] == '\0') return VLIBC_ERR_CKSUM_MISMATCH;
        if (line[0] == '#') return CheckTrailer(line, totals, verified);
        if (int err = VerifyEntry(directory, line, totals); err != 0) return err;
        if (feof(manifest.get())) return 0;  // a last line without its line feed
        verified = true;
    }
    return verified ? 0 : VLIBC_ERR_CKSUM_MISMATCH;
}

int VLIBCChecksumVerifyFile(const char* directory, const char* name, const char* path) {
    if (!directory || !*directory) return VLIBC_ERR_CKSUM_NO_DIR;
    if (!name || !path) return VLIBC_ERR_BAD_PARAMETER;
    UniqueFile manifest = OpenManifest(directory);
    if (!manifest) return VLIBC_ERR_OPEN;
    char line[kLineBuffer];
    while (fgets(line, sizeof(line), manifest.get())) {
        if (line[0] == '#') break;  // the trailer ends the entries
        Entry entry;
        if (!ParseEntry(line, entry) || entry.name != name) continue;
        Totals unused;
        return VerifyEntryAt(path, entry, unused);
    }
    // A manifest that could not be read to its end may list the name further on.
    return ferror(manifest.get()) ? VLIBC_ERR_READ : VLIBC_ERR_CKSUM_MISMATCH;
}

bool ManifestLists(const char* directory, const char* name) {
    UniqueFile manifest = OpenManifest(directory);
    if (!manifest || !name) return false;
    char line[kLineBuffer];
    while (fgets(line, sizeof(line), manifest.get())) {
        if (line[0] == '#') break;
        Entry entry;
        if (ParseEntry(line, entry) && entry.name == name) return true;
    }
    return false;
}

int VLIBCChecksumSample(const char* path, int64_t* position, int64_t* sum, int64_t* size) {
    struct stat st;
    if (!path || !position || !sum || !size) return VLIBC_ERR_BAD_PARAMETER;
    if (lstat(path, &st) != 0) return VLIBC_ERR_STAT;
    auto fixed = [&](int64_t pos, int64_t value) {
        *size = 0;
        *position = pos;
        *sum = value;
        return 0;
    };
    if (S_ISBLK(st.st_mode)) return fixed(kBlockDevicePosition, kBlockDeviceSum);
    if (S_ISCHR(st.st_mode)) return fixed(kCharDevicePosition, kCharDeviceSum);
    if (S_ISFIFO(st.st_mode)) return fixed(kFifoPosition, kFifoSum);

    const int64_t file_size = st.st_size;
    if (file_size == 0) return fixed(0, kEmptyFileSum);

    int64_t p = *position < 0 ? random() % file_size : *position - file_size;
    if (p < 0) return VLIBC_ERR_CKSUM_PROBE_KEY;
    if (S_ISLNK(st.st_mode)) {
        *sum = p;
        *position = p;
        *size = file_size;
        return 0;
    }

    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return VLIBC_ERR_OPEN;
    // The window is moved back near the end, so that it always holds whole bytes
    // of the file and reads the same again from the key it leaves.
    if (p + 3 >= file_size) {
        if (p <= 3) {
            p = file_size < 4 ? 0 : file_size - 4;
        } else {
            p -= 4;
        }
    }
    if (lseek(fd.get(), p, SEEK_SET) != p) return VLIBC_ERR_SEEK;
    unsigned char window[4] = {};
    size_t wanted = static_cast<size_t>(std::min<int64_t>(file_size, 4));
    if (read(fd.get(), window, wanted) != static_cast<ssize_t>(wanted)) return VLIBC_ERR_READ;
    *sum = window[0] + window[1] + window[2] + window[3];
    *position = p;
    *size = file_size;
    return 0;
}
