#pragma once

#include <string_view>

// The high-availability step of the pre-hook run: on the active node of a
// healthy two-node cluster, it teaches the cluster's message handler a branch
// for the message UPDT_PRE, copies the handler to the peer and sends the peer
// that message, so that the peer waits for the update and keeps the cluster
// from failing over meanwhile.

inline constexpr char kHaHandlerFolder[] = "/tmp/ha";
inline constexpr char kHaHandlerScript[] = "/tmp/ha/handle_ais.sh";
static_assert(std::string_view(kHaHandlerScript).starts_with(kHaHandlerFolder));

// The sed command that inserts the UPDT_PRE branch before every line holding
// the branch "STRUCT  ") of the handler, one argument: lines separated by the
// two characters backslash and n, doubled backslashes standing for one. The
// branch logs the message and, in the background, waits until this node is
// marked for the update (/upd@te.pat when active, /upd@te_passv.pat when
// passive) and shows as standby; then it keeps removing the busy marker of the
// remote side until the node is back online.
inline constexpr char kHaPreUpdateSedExpression[] =
    R"sed(/"STRUCT  ")/ i )sed"
    R"sed("UPDT_PRE")\n)sed"
    R"sed(log "[UPDT_PRE]"\n)sed"
    R"sed({\n)sed"
    R"sed(while [ 1 ]; do\n)sed"
    R"sed(if ([ -f /upd@te.pat ] || [ -f /upd@te_passv.pat ]) && [ "" != "$(/bin/crm status|grep standby|grep "\\<$($HA_PREFIX/sbin/velkha --local-name)\\>")" ]; then\n)sed"
    R"sed(break\n)sed"
    R"sed(fi\n)sed"
    R"sed(sleep 1\n)sed"
    R"sed(done\n)sed"
    R"sed(count=0\n)sed"
    R"sed(while [ 1 ]; do\n)sed"
    R"sed(if [ -f /tmp/ha/ha_remote_busy ]; then\n)sed"
    R"sed(/bin/rm /tmp/ha/ha_remote_busy\n)sed"
    R"sed(fi\n)sed"
    R"sed(if [ $count -ge 10 ]; then\n)sed"
    R"sed(if [ "" != "$(/bin/crm status|grep Online|grep "\\<$($HA_PREFIX/sbin/velkha --local-name)\\>")" ]; then\n)sed"
    R"sed(break\n)sed"
    R"sed(fi\n)sed"
    R"sed(count=0\n)sed"
    R"sed(else\n)sed"
    R"sed(count=$(( count + 1 ))\n)sed"
    R"sed(sleep 1\n)sed"
    R"sed(fi\n)sed"
    R"sed(done\n)sed"
    R"sed(}&\n)sed"
    R"sed(;;)sed";

// The hook action: 0 when done or when there is nothing to do (cluster not
// running, passive node, cluster software installed as an add-on package,
// cluster not healthy), -1 when a query, the edit, the copy or the message
// failed. The edit is refused (as a failed edit) unless /tmp/ha and the handler
// are root's and closed to writing by others, and a peer address that is not
// an IP address counts as none.
[[nodiscard]] int UPDTHookPreHA();
