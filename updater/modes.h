#pragma once

// The run modes chosen by the command line. Each returns the process's exit
// status (-1 shows as 255).

int RunUpdate(int argc, char** argv);       // no mode option
int RunFactoryPartitionMode();              // -f DIR, after the chdir
int RunOnDiskCheckMode();                   // -d VOL, network-install environment only
int RunRecoverCheckMode(const char* root);  // -a ROOT
int RunPreCheckMode();                      // -p
int RunPreHookMode();                       // -k pre
int RunPostHookMode();                      // -k post
