#pragma once

// The pre-check of "updater -p", run from the unpacked archive before an
// update is started: whether the update may go ahead and what the user must
// be told. The verdict is left in /tmp/customized_reason: can_continue ("yes"
// or "no") and reason, an HTML fragment of the archive's localized texts.
// 0 when there is nothing to report, else kPreCheckReport (blocked, notices
// only, or the check itself failed; only the result file tells them apart).
// Reads program_path and language of the run settings.
inline constexpr int kPreCheckReport = 62;

[[nodiscard]] int CheckPackageSizeFullVolume();

// -p: the pre-check as a run mode; its exit status.
[[nodiscard]] int RunPreCheckMode();
