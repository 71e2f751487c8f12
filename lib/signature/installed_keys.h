#pragma once

#include <string>
#include <vector>

#include "lib/signature/minisign.h"

// The vendor's public keys installed on the appliance. Signed archives are
// opt-in: with no key installed, archives install as before; with keys, only
// an archive signed by one of them does. The keys are minisign public keys,
// one per file named "*.pub" in the folder; other names there are ignored.
//
// Only root may decide which keys count: the folder and every folder above
// it must be root's and closed to writing by group and others, and are
// walked from "/" without following a link; every key file must be a regular
// file of root with one link, closed to writing by group and others, opened
// without following a link and without blocking, and must hold a key.

inline constexpr char kInstalledKeysFolder[] = "/etc/updater/keys";
inline constexpr char kPublicKeySuffix[] = ".pub";
// Far beyond a key file: two lines, the comment at most 1024 bytes.
inline constexpr size_t kPublicKeyFileMaxBytes = 4096;

enum class KeyLoad {
    kNoKeys,   // the folder does not exist, or holds no "*.pub"
    kLoaded,   // every key of the folder is in keys
    kRefused,  // something untrusted or unreadable: never taken as "no keys"
};

// Loads the keys of folder (an absolute path, normally kInstalledKeysFolder)
// into keys, in the order of their file names (keys is empty unless
// kLoaded). reason says what is wrong for kRefused, naming the path ("/etc/updater/keys
// is writable by others", "cannot read /etc/updater/keys/a.pub: Input/output
// error"), and why there are none for kNoKeys; nothing is logged here.
[[nodiscard]] KeyLoad LoadInstalledKeys(const char* folder, std::vector<MinisignKey>* keys,
                                        std::string* reason);
