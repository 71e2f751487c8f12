#pragma once

// The PKI vault's re-keying, a hook action of the pre-hook run: a vault that
// still opens with the legacy key is encrypted again with the current key, and
// the copies of the PKI library that some add-on packages carry are removed.
// 0 when re-keyed or already current, -1 on failure.
[[nodiscard]] int UpdateVelkPKIVaultKey();

// The package library copies, removed after a re-keying: /var/packages/<name>/
// followed by each of the library paths.
inline constexpr const char* kPkiLibraryPackages[] = {
    "VelkDirectoryServer",
    "VelkMailServer",
    "VelkVPNServer",
    "VelkWebDAVServer",
};
inline constexpr const char* kPkiLibraryCopies[] = {
    "target/lib/libvelkpki.so",
    "target/lib/libvelkpki.so.6",
};
inline constexpr char kPackagesFolder[] = "/var/packages/";
