#pragma once

#include <string>
#include <vector>

// A change of several files of one folder that must reach the disk as one: the
// boot files and their manifest, the GRUB loader and its manifest, a recovery
// copy. Every new file is first copied beside its real name (NAME.part) and
// synced; the commit then renames the copies over the real names and makes the
// removals, in the order they were staged and in one short burst, and syncs the
// folder once. Until that sync the folder's entries on the disk are the old
// ones, so a power cut leaves the whole old set or the whole new one. A name
// that fails in the burst (a disk error) puts back the old files of the names
// done before it, which the burst keeps under a second name (NAME.prev, a hard
// link) until it is over, so that a failed commit leaves the old set too.
// Staged copies that are never committed are removed when the owner goes.
class FileSetChange {
  public:
    explicit FileSetChange(std::string folder);
    FileSetChange(const FileSetChange&) = delete;
    FileSetChange& operator=(const FileSetChange&) = delete;
    ~FileSetChange();

    [[nodiscard]] const std::string& folder() const { return folder_; }

    // Copies source to NAME.part in the folder ("/bin/cp COPY_FLAG SOURCE
    // FOLDER/NAME.part", without a shell; a leftover NAME.part is replaced) and
    // syncs the copy: 0, the copy's exit status, or -1 when it could not be
    // synced (errno tells why).
    [[nodiscard]] int StageCopy(const std::string& source, const std::string& name,
                                const char* copy_flag = "-f");

    // NAME goes from the folder at the commit.
    void StageRemoval(const std::string& name);

    // The renames and removals in the order staged, then the folder's sync:
    // true when all of them succeeded. A failure (errno tells it, logged by the
    // caller) puts the old files back where it can: false.
    [[nodiscard]] bool Commit();

  private:
    struct Step {
        std::string name;
        bool removal;
        bool kept = false;    // the old file is linked to NAME.prev for the burst
        bool absent = false;  // there was no old file
    };
    [[nodiscard]] std::string PathOf(const std::string& name) const;
    void Undo(size_t done);
    void DropKeptFiles();

    std::string folder_;
    std::vector<Step> steps_;
    bool committed_ = false;
};

// The name beside target under which a copy is staged.
[[nodiscard]] std::string UPDTPartialName(const std::string& target);

// The name beside target that keeps its old file while a set changes.
[[nodiscard]] std::string UPDTPreviousName(const std::string& target);

// Removes a name that is only in the way (a leftover copy): a failure other
// than its absence is logged, and what follows copes with the name still there.
void RemoveLeftover(const std::string& path);
