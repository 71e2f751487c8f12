#pragma once

// The two files a signed update archive holds besides its own: the listing of
// every other file and its minisign signature (lib/signature/archive_listing.h).
inline constexpr char kListingName[] = "checksum.b2";
inline constexpr char kListingSignatureName[] = "checksum.b2.minisig";
