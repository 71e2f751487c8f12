#pragma once

// Systems up to build 5873 keep their PostgreSQL data in a format the new
// system cannot read: dump it now, through a script in /tmp. A failure is only
// logged; the update still succeeds.
void UPDTDumpOldPgsql();

// The dump script, byte for byte.
extern const char kPgsqlDumpScript[];
