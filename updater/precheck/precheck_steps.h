#pragma once

#include <string>

#include "updater/precheck/precheck.h"

// The checks of CheckPackageSizeFullVolume, in the order it runs them. strings
// is the path of the archive's strings file. A hard check gives true when the
// run goes on; false when the run ends with kPreCheckReport, its lines logged
// and, where it blocks the update, its verdict written.

// The running system must be newer than the minimum build.
[[nodiscard]] bool PreCheckMinimumVersion(const std::string& strings);
// A nearly full internal or expansion-unit volume must not hold iSCSI LUNs.
[[nodiscard]] bool PreCheckIscsiLun(const std::string& strings);
// With high availability: no LDAP server on builds up to 15016.
[[nodiscard]] bool PreCheckLdapServer(const std::string& strings);
// With high availability: none of the packages that cannot be updated in a cluster.
[[nodiscard]] bool PreCheckHaPackages(const std::string& strings);
// No system disaster recovery, unless its check is skipped.
[[nodiscard]] bool PreCheckDisasterRecovery(const std::string& strings);

// The notices the user may pass over: the verdict "yes" with every notice
// joined. 0 when there is nothing to tell, else kPreCheckReport.
[[nodiscard]] int PreCheckSoft(const std::string& strings);

// The folder of the program as invoked, which is the archive's. false when the
// program's path cannot be copied (logged).
[[nodiscard]] bool PreCheckArchiveDirectory(std::string* dir);
