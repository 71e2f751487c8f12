#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "lib/raii.h"

// Opens a file that is about to be rewritten, only when it is a trusted file of
// root (lib/files/trusted_file.h): never through a link, never a FIFO, never a file
// another user owns or can write, whose owner the rewrite would copy. Null
// otherwise, with errno ENOENT when nothing is there.
[[nodiscard]] FILE* OpenForRewrite(const char* path);

// The temporary file beside a file that is being rewritten: path + ".XXXXXX",
// created exclusively. On Commit it is flushed, given the original's owner,
// group and permission bits, synced, closed and renamed over the path, and the
// folder is synced; if the rewrite is abandoned the temporary is removed, so
// the original stays untouched.
class FileRewriter {
  public:
    // Results of Begin and Commit: 0 or a library error code.
    [[nodiscard]] int Begin(const char* path, FILE* original);
    [[nodiscard]] FILE* out() const { return out_.get(); }
    // A failure is logged, with its errno.
    [[nodiscard]] int Commit();

  private:
    [[nodiscard]] int CommitUnlogged();
    std::string path_;
    struct stat original_ {};
    TempPath temp_;
    UniqueFile out_;
};
