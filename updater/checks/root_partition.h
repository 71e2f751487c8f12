#pragma once

// The system partition mounted at "/tmpRoot" for the life of the owner. When
// the owner goes, "/tmpRoot" is unmounted (UPDTUmount): after a successful
// Mount(), or on every way out for an owner made with kOnEveryExit, which the
// checks use that clear "/tmpRoot" whether or not their mount worked or was
// tried at all.
class MountedSystemPartition {
  public:
    enum class Release { kAfterMount, kOnEveryExit };

    explicit MountedSystemPartition(Release release) : unmount_(release == Release::kOnEveryExit) {}
    MountedSystemPartition(const MountedSystemPartition&) = delete;
    MountedSystemPartition& operator=(const MountedSystemPartition&) = delete;
    ~MountedSystemPartition() { Unmount(); }

    // Mounts the system partition of this model at "/tmpRoot"; a failure is logged.
    [[nodiscard]] bool Mount();

    // Unmounts "/tmpRoot" now, when the owner is to unmount it at all.
    void Unmount();

  private:
    bool unmount_;
};
