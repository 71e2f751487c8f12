// Signed archives: with vendor keys installed, the archive holds exactly what
// one of them signed, for this model and this build, before any of it is used.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/log.h"
#include "lib/signature/installed_keys.h"
#include "updater/base/status.h"
#include "updater/checks/checks.h"
#include "updater/checks/signed_tree.h"

namespace {

constexpr char kLogTag[] = "updater";
// Refuse writes each refusal's text under this key, so the message file reads signature="<text>".
constexpr char kMessageKey[] = "signature";
// The signature and the listing are a few lines; a listing names every file of
// an archive in two lines of at most 4 KB each.
constexpr size_t kSignatureMaxBytes = 8192;
// The cap is 16 MB (16 << 20 = 16777216 bytes); a larger listing is refused as unreadable before
// any of it is read.
constexpr size_t kListingMaxBytes = size_t{16} << 20;

// Why an archive is refused: the value of "signature" in the message file.
enum class Refusal {
    // Each value has exactly one text in kRefusalTexts; a value added here without a text there is
    // still logged, but nothing reaches the message file.
    kKeys,
    kUnsigned,
    kUnreadable,
    kUnknownKey,
    kCommentAltered,
    kOtherBuild,
    kOtherModel,
    kFileMissing,
    kFileDiffers,
    kFileNotListed,
    kNotRootsAlone,
};

struct RefusalText {
    Refusal refusal;
    const char* message;
};

// Refuse searches this table linearly by refusal, so the order of the entries does not matter.
constexpr RefusalText kRefusalTexts[] = {
    {Refusal::kKeys, "keys refused"},
    {Refusal::kUnsigned, "unsigned"},
    {Refusal::kUnreadable, "unreadable"},
    {Refusal::kUnknownKey, "unknown key"},
    {Refusal::kCommentAltered, "comment altered"},
    {Refusal::kOtherBuild, "other build"},
    {Refusal::kOtherModel, "other model"},
    {Refusal::kFileMissing, "file missing"},
    {Refusal::kFileDiffers, "file differs"},
    {Refusal::kFileNotListed, "file not listed"},
    {Refusal::kNotRootsAlone, "file not root's"},
};

// Returns kRefused even when the message file cannot be written, so every caller can simply return
// Refuse(...).
ArchiveSignature Refuse(Refusal refusal, const std::string& why) {
    VLOG_ERR("refused the archive: %s", why.c_str());
    for (const RefusalText& text : kRefusalTexts) {
        if (text.refusal != refusal) continue;
        if (UPDTMessageSet(kMessageKey, text.message) != 0) {
            VLOG_ERR("failed to tell the refusal in the message file");
        }
    }
    return ArchiveSignature::kRefused;
}

// The whole of a small file of the archive, which only root may have written:
// false with why (and refusal) otherwise.
bool ReadSignedPart(int folder, const char* name, size_t max_bytes, std::string* text,
                    Refusal* refusal, std::string* why) {
    UniqueFd fd = OpenBeneath(folder, name);
    struct stat st;
    if (!fd) {
        *refusal = errno == ENOENT ? Refusal::kUnsigned : Refusal::kUnreadable;
        *why = std::string("cannot open ") + name + ": " + strerror(errno);
        return false;
    }
    // The type and size come from the descriptor already opened, so the file checked is the file
    // read; directories and devices are refused before any byte is read.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) > max_bytes) {
        *refusal = Refusal::kUnreadable;
        *why = std::string(name) + " is not a regular file of at most " +
               std::to_string(max_bytes) + " bytes";
        return false;
    }
    if (!OnlyRootMayChange(st)) {
        *refusal = Refusal::kNotRootsAlone;
        *why = std::string(name) + " may be changed by others than root";
        return false;
    }
    // The buffer is sized from fstat: a file that grows afterwards yields only its first st_size
    // bytes, and one that shrinks ends the loop with n == 0 and the refusal "cut".
    text->assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text->size()) {
        const ssize_t n = ::read(fd.get(), text->data() + done, text->size() - done);
        // A read interrupted by a signal is retried without counting as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *refusal = Refusal::kUnreadable;
            *why = std::string("cannot read ") + name + ": " + (n < 0 ? strerror(errno) : "cut");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The names the update's own moves give an item of the archive for a while
// (a partial copy, a source on its way out): never used, removed by the next
// run, so not "a file the listing does not name".
bool IsMoveLeftover(const std::string& path, const std::set<std::string>& listed_tops) {
    // top is the first path component, or the whole path when it has no '/'. For
    // "packages.part/a.spk" top is "packages.part"; with ".part" stripped this gives "packages",
    // which is a leftover when some listed file lies under "packages/".
    const std::string top = path.substr(0, path.find('/'));
    for (const char* suffix : {".part", ".moved"}) {
        const size_t length = strlen(suffix);
        // top.size() > length refuses a bare ".part", whose stem would be empty.
        if (top.size() > length && top.compare(top.size() - length, length, suffix) == 0 &&
            listed_tops.count(top.substr(0, top.size() - length))) {
            return true;
        }
    }
    return false;
}

// Every listed file as listed, where it stands now; no other file in the folder.
ArchiveSignature CheckFiles(int folder, const std::vector<ListedFile>& listed,
                            const StagedPlace& staged) {
    std::map<std::string, TreeEntry> tree;
    std::string why;
    if (!ReadTree(folder, &tree, &why)) return Refuse(Refusal::kUnreadable, why);
    std::set<std::string> listed_paths, listed_tops;
    for (const ListedFile& file : listed) {
        listed_paths.insert(file.path);
        // Examples: "packages/a.spk" adds "packages", and "VERSION" adds "VERSION".
        listed_tops.insert(file.path.substr(0, file.path.find('/')));
    }
    for (const auto& [path, entry] : tree) {
        // Leftovers are skipped before the ownership test, so they are accepted whoever owns them.
        if (IsMoveLeftover(path, listed_tops)) continue;
        // A link's own mode means nothing: what matters is that it is no file
        // of the listing's.
        if (!entry.only_root && !S_ISLNK(entry.mode)) {
            return Refuse(Refusal::kNotRootsAlone, path + " may be changed by others than root");
        }
        // Folders need no entry of their own, and the listing and its signature cannot list
        // themselves, so these four cases pass.
        if (S_ISDIR(entry.mode) || listed_paths.count(path) || path == kListingName ||
            path == kListingSignatureName) {
            continue;
        }
        return Refuse(Refusal::kFileNotListed, "the listing does not name " + path);
    }
    for (const ListedFile& file : listed) {
        const bool here = tree.count(file.path) != 0;
        // A file not in the folder is looked for where staged puts it. With no staged function, or
        // when it answers "", place is empty and the file counts as missing.
        const std::string place = here ? file.path : staged ? staged(file.path) : "";
        // An empty place gives a null descriptor without any open, which is why the check below
        // tests place.empty() before it reads errno.
        UniqueFd fd = place.empty() ? UniqueFd() : OpenBeneath(folder, place);
        if (!fd) {
            if (place.empty() || errno == ENOENT) {
                return Refuse(Refusal::kFileMissing, "the listed " + file.path + " is missing");
            }
            // ELOOP is taken to mean that the path is a symbolic link, so the file counts as
            // different rather than unreadable.
            if (errno == ELOOP) {
                return Refuse(Refusal::kFileDiffers, place + " is a link, not the listed file");
            }
            return Refuse(Refusal::kUnreadable,
                          "cannot open " + place + ": " + std::string(strerror(errno)));
        }
        switch (CheckListedFile(fd.get(), file)) {
            case FileCheck::kAsListed:
                break;
            case FileCheck::kDiffers:
                return Refuse(Refusal::kFileDiffers,
                              place + " differs from the listed " + file.path);
            case FileCheck::kNotRootsAlone:
                return Refuse(Refusal::kNotRootsAlone,
                              place + " may be changed by others than root");
            case FileCheck::kCannotTell:
                // The strerror text relies on CheckListedFile leaving errno set when it returns
                // kCannotTell.
                return Refuse(Refusal::kUnreadable,
                              "cannot read " + place + ": " + std::string(strerror(errno)));
        }
    }
    return ArchiveSignature::kVerified;
}

// The signed comment's build and model against the archive's VERSION (checked
// by now) and this appliance.
ArchiveSignature CheckComment(const char* folder, const ArchiveComment& comment) {
    PATCH_VERSION_INFO patch = {};
    int code = 0;
    // VERSION is read here by path, not through the folder descriptor. This runs only after
    // CheckFiles has found VERSION as listed.
    if (UPDTGetPatchVersionInfo(folder, &patch, &code) != 0) {
        return Refuse(Refusal::kOtherBuild, "cannot read the archive's VERSION");
    }
    // A negative build can never match, because comment.build is unsigned; the cast is made only
    // after negatives are ruled out. For example, VERSION 42962 passes against build=42962.
    if (patch.buildnumber < 0 || static_cast<unsigned long>(patch.buildnumber) != comment.build) {
        return Refuse(Refusal::kOtherBuild, "signed for build " + std::to_string(comment.build) +
                                                ", the archive's VERSION says " +
                                                std::to_string(patch.buildnumber));
    }
    // The model is compared exactly, case included, against the archive's VERSION, but without
    // regard to case against this appliance below.
    if (comment.unique != patch.unique) {
        return Refuse(Refusal::kOtherModel, "signed for " + comment.unique +
                                                ", the archive's VERSION says " + patch.unique);
    }
    SYS_VERSION_INFO system = {};
    code = 0;
    if (UPDTGetSysVersionInfo("/", &system, &code) != 0) {
        return Refuse(Refusal::kOtherModel, "cannot read this appliance's model");
    }
    // At most 128 characters are compared, the size of the unique field less its terminator.
    if (strncasecmp(system.unique, comment.unique.c_str(), sizeof(system.unique) - 1) != 0) {
        return Refuse(Refusal::kOtherModel,
                      "signed for " + comment.unique + ", this appliance is " + system.unique);
    }
    return ArchiveSignature::kVerified;
}

}  // namespace

// The steps run in a fixed order: keys, then reading the signature and listing, then signature
// verification, then parsing the comment and the listing, then the files, then the build and
// model. With no keys installed it returns before it opens the folder or writes the message file.
ArchiveSignature UPDTArchiveSignatureCheck(const char* folder, const StagedPlace& staged) {
    std::vector<MinisignKey> keys;
    std::string why;
    switch (LoadInstalledKeys(kInstalledKeysFolder, &keys, &why)) {
        case KeyLoad::kNoKeys:
            return ArchiveSignature::kNoKeys;
        case KeyLoad::kRefused:
            return Refuse(Refusal::kKeys, why);
        case KeyLoad::kLoaded:
            break;
    }
    // All file lookups go through this one descriptor (ReadSignedPart, CheckFiles), while
    // CheckComment works from the folder path.
    UniqueFd top(::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) return Refuse(Refusal::kUnreadable, std::string("cannot open ") + folder);

    std::string signature_text, listing_text;
    Refusal refusal = Refusal::kUnreadable;
    // The signature is read first, so an archive missing both files is refused as unsigned because
    // of the signature file.
    if (!ReadSignedPart(top.get(), kListingSignatureName, kSignatureMaxBytes, &signature_text,
                        &refusal, &why) ||
        !ReadSignedPart(top.get(), kListingName, kListingMaxBytes, &listing_text, &refusal, &why)) {
        return Refuse(refusal, why);
    }
    MinisignSignature signature;
    if (!ParseMinisignSignature(signature_text, &signature)) {
        return Refuse(Refusal::kUnreadable, std::string(kListingSignatureName) +
                                                " is not a prehashed minisign signature");
    }
    // The listing is parsed only after its signature has been verified against an installed key.
    switch (VerifyListingSignature(keys, signature, listing_text)) {
        case SignatureCheck::kVerified:
            break;
        case SignatureCheck::kUnknownKey:
            return Refuse(Refusal::kUnknownKey, "no installed key verifies its signature");
        case SignatureCheck::kCommentAltered:
            return Refuse(Refusal::kCommentAltered,
                          "the signed comment \"" + signature.trusted_comment + "\" was altered");
    }
    ArchiveComment comment;
    if (!ParseArchiveComment(signature.trusted_comment, &comment)) {
        return Refuse(Refusal::kUnreadable, "the signed comment \"" + signature.trusted_comment +
                                                "\" names no build and model");
    }
    std::vector<ListedFile> listed;
    if (!ParseArchiveListing(listing_text, &listed, &why)) {
        return Refuse(Refusal::kUnreadable, std::string(kListingName) + ": " + why);
    }
    if (ArchiveSignature files = CheckFiles(top.get(), listed, staged);
        files != ArchiveSignature::kVerified) {
        return files;
    }
    if (ArchiveSignature named = CheckComment(folder, comment);
        named != ArchiveSignature::kVerified) {
        return named;
    }
    VLOG_ERR(
        "the archive is signed for build %lu of %s by an installed key, and holds what was "
        "signed",
        comment.build, comment.unique.c_str());
    return ArchiveSignature::kVerified;
}
