#pragma once

// After a failed update on build 7135: removes the update reason
// ("kos-upgrade") from the custom reasons of every add-on package service.
// Failures are logged per service; the update's result is never changed.
void UPDTResetUpdateReason();

// The reset itself, whatever the build: every package service with a valid
// base configuration loses the update reason from its custom reasons.
void UPDTResetPackageReasons();
