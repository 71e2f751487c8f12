// The release binary starts on a system that has none of the libraries of the
// build machine: its ELF asks for no loader and no shared library, and it runs
// in a root that holds nothing but the program and a few empty folders.
#include <elf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/sandbox/binary_under_test.h"
#include "tests/sandbox/host_files.h"
#include "tests/sandbox/host_process.h"
#include "updater/base/exit_codes.h"

namespace {

using sandbox::ReadHostFile;

// What an x86-64 ELF file asks of the system before its first instruction.
struct ElfLinking {
    std::string interpreter;          // PT_INTERP, "" without one
    std::vector<std::string> needed;  // DT_NEEDED names
};

template <typename T>
T At(const std::string& file, uint64_t offset) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) {
        throw std::runtime_error("ELF structure beyond the end of the file");
    }
    T value;
    memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

std::string CString(const std::string& file, uint64_t offset) {
    if (offset >= file.size()) throw std::runtime_error("ELF string beyond the end of the file");
    return std::string(file.c_str() + offset);
}

ElfLinking ReadLinking(const std::string& path) {
    const std::string file = ReadHostFile(path);
    const auto header = At<Elf64_Ehdr>(file, 0);
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
        throw std::runtime_error(path + " is not a 64-bit ELF file");
    }
    std::vector<Elf64_Phdr> segments;
    for (int i = 0; i < header.e_phnum; ++i) {
        segments.push_back(At<Elf64_Phdr>(file, header.e_phoff + uint64_t{header.e_phentsize} * i));
    }
    // Dynamic entries hold addresses; the loaded segments say where they lie in the file.
    auto file_offset = [&](uint64_t address) {
        for (const Elf64_Phdr& s : segments) {
            if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz) {
                return address - s.p_vaddr + s.p_offset;
            }
        }
        throw std::runtime_error("ELF address outside the loaded segments");
    };

    ElfLinking linking;
    for (const Elf64_Phdr& s : segments) {
        if (s.p_type == PT_INTERP) linking.interpreter = CString(file, s.p_offset);
        if (s.p_type != PT_DYNAMIC) continue;
        std::vector<uint64_t> needed_offsets;
        uint64_t strings = 0;
        for (uint64_t at = s.p_offset; at + sizeof(Elf64_Dyn) <= s.p_offset + s.p_filesz;
             at += sizeof(Elf64_Dyn)) {
            const auto entry = At<Elf64_Dyn>(file, at);
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag == DT_NEEDED) needed_offsets.push_back(entry.d_un.d_val);
            if (entry.d_tag == DT_STRTAB) strings = entry.d_un.d_ptr;
        }
        for (uint64_t name : needed_offsets) {
            linking.needed.push_back(CString(file, file_offset(strings) + name));
        }
    }
    return linking;
}

TEST(StaticRelease, AsksForNoLoaderAndNoSharedLibrary) {
    const ElfLinking linking = ReadLinking(sandbox::UpdaterBinaryPath());
    EXPECT_EQ(linking.interpreter, "");
    EXPECT_EQ(linking.needed, std::vector<std::string>{});
}

// A root of its own in fresh namespaces: the program at /updater, an empty
// /tmp and /var/log of the host (to read afterwards), /dev and /proc; no /usr,
// /lib or /lib64, so no loader and no shared library.
class EmptyRoot : public testing::Test {
  protected:
    EmptyRoot() {
        char pattern[] = "/tmp/empty-root.XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        top_ = pattern;
        sandbox::MakeHostDirs(top_ + "/tmp");
        sandbox::MakeHostDirs(top_ + "/var/log");
    }
    ~EmptyRoot() override { std::filesystem::remove_all(top_); }

    sandbox::ProcessResult Run(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> command = {"bwrap",         "--unshare-ipc", "--unshare-pid",
                                            "--unshare-net", "--unshare-uts", "--die-with-parent",
                                            "--clearenv"};
        struct Bind {
            const char* how;
            std::string host;
            const char* inside;
        };
        for (const Bind& bind :
             {Bind{"--ro-bind", program, "/updater"}, Bind{"--bind", top_ + "/tmp", "/tmp"},
              Bind{"--bind", top_ + "/var", "/var"}}) {
            command.insert(command.end(), {bind.how, bind.host, bind.inside});
        }
        command.insert(command.end(), {"--dev", "/dev", "--proc", "/proc", "--chdir", "/"});
        command.push_back("/updater");
        command.insert(command.end(), args.begin(), args.end());
        return sandbox::RunHostProgram(command, std::chrono::seconds(60));
    }
    std::string HostFile(const std::string& inside) const { return ReadHostFile(top_ + inside); }

    std::string top_;
};

// The root is as bare as it claims: a dynamically linked program cannot start there.
TEST_F(EmptyRoot, HoldsNoLoaderForADynamicProgram) {
    auto r = Run("/usr/bin/true", {});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

TEST_F(EmptyRoot, HelpRunsThere) {
    auto r = Run(sandbox::UpdaterBinaryPath(), {"-h"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("\nupdater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(HostFile("/var/log/velkupdate.log").find("\tStart of the update...\n"),
              std::string::npos);
}

TEST_F(EmptyRoot, RefusedOptionIsReportedThere) {
    auto r = Run(sandbox::UpdaterBinaryPath(), {"-k", "later"});
    EXPECT_EQ(r.exit_status, UPDT_ERR_REFUSED) << r.err;
    EXPECT_EQ(HostFile("/tmp/update.progress"), "A:-21:      ");
}

}  // namespace
