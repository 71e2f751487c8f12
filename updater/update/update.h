#pragma once

// The update itself, the run with no mode option: the checks, the boot media,
// the recovery copy, the staging of the image and add-on material on the
// volume, the finish (database dump, final records), and every way out with
// its exit code. Returns the exit status.
[[nodiscard]] int RunUpdate(int argc, char** argv);
