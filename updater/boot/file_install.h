#pragma once

#include <string>
#include <vector>

// A change of several files of one folder that must reach the disk as one: the
// boot files and their manifest, the GRUB loader and its manifest, a recovery
// copy. Every new file is first copied beside its real name (NAME.part) and
// synced; the commit then renames the copies over the real names and makes the
// removals, in the order they were staged and in one short burst, and syncs the
// folder once. Until that sync the folder's entries on the disk are the old
// ones, so a power cut leaves the whole old set or the whole new one. Staged
// copies that are never committed are removed when the owner goes.
class FileSetChange {
  public:
    explicit FileSetChange(std::string folder);
    FileSetChange(const FileSetChange&) = delete;
    FileSetChange& operator=(const FileSetChange&) = delete;
    ~FileSetChange();

    const std::string& folder() const { return folder_; }

    // Copies source to NAME.part in the folder ("/bin/cp COPY_FLAG SOURCE
    // FOLDER/NAME.part", without a shell; a leftover NAME.part is replaced) and
    // syncs the copy: 0, the copy's exit status, or -1 when it could not be synced.
    int StageCopy(const std::string& source, const std::string& name, const char* copy_flag = "-f");

    // NAME goes from the folder at the commit.
    void StageRemoval(const std::string& name);

    // The renames and removals in the order staged, then the folder's sync:
    // true when all of them succeeded. On a failure the burst stops there.
    bool Commit();

  private:
    struct Step {
        std::string name;
        bool removal;
    };
    std::string PathOf(const std::string& name) const;

    std::string folder_;
    std::vector<Step> steps_;
    bool committed_ = false;
};

// The name beside target under which a copy is staged.
std::string UPDTPartialName(const std::string& target);
