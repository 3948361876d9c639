// The new branches that the cluster hooks insert into the cluster's message
// handler "/tmp/ha/handle_ais.sh" with GNU sed's one-line insert command: each
// goes in front of the line that matches its address, so it is taken before
// any older branch of the same label. The peer runs these texts as they stand.
#pragma once

// Answers "P_CHKREQ": checks an update file on the peer and sends back "P_CHKRES".
inline constexpr char HA_PATCH_CHECK_HANDLER_EDIT[] =
    R"~(/"P_CHKREQ")/ i "P_CHKREQ")\nlog "[check patch_new]"\n{\nerr_msg="kestupgrade --check-pat fail"\npid=$(cut -b 9-16 "$1" | tr -d " ")\npatch_path=$(cut -b 17-512 "$1")\nresp_file=/tmp/ha/.ha.patch.check.$$\necho "P_CHKRES" > $resp_file\necho "$pid" >> $resp_file\nret=0\npatch_size=$(/bin/stat --printf="%s" "$patch_path")\nif [ "6.2.2" = "$(/usr/kest/bin/kestgetkeyvalue /etc.defaults/VERSION productversion)" ]; then\n/bin/echo $patch_size > /tmp/server.pat.size\nelse\n/bin/echo $((patch_size/2)) > /tmp/server.pat.size\nfi \nresponse=$(kestwebapi --exec api=KEST.Core.Upgrade method=status 2>/dev/null | jq -c '.' -)\nrm -f /tmp/server.pat.size\nallow_upgrade=$(echo $response | jq -c '.data.allow_upgrade')\nif [ "true" != "$allow_upgrade" ]; then\nkestha_log error "$response"\nif echo "$response" | grep "no enough volume space"; then\n/bin/df -h | kestha_log notice\nret=2\nelse\nret=1\nfi\nelse\nresponse=$(/usr/kest/sbin/kestupgrade --check-pat "$patch_path")\nif [ "0" != "$?" ]; then\nkestha_log notice "check patch failed"\nkestha_log notice "$response"\nret=3\nfi\nfi\nif [ "$ret" != "0" ]; then\nkestha_log notice "check-pat failed: $err_msg"\n/bin/df -h | kestha_log notice\nrm -f "$patch_path"\nfi\necho -n "$ret" >> $resp_file\ncrm_node --node="$REMOTE_HOST" --mesg="-fIlE-:$resp_file"\nrm -f "$resp_file"\nrm -f "$1"\n}&\n;;)~";

// Starts "UPDT_PRE": waits until the peer stands by with an update file, then
// keeps it from being marked busy until it is online again.
inline constexpr char HA_UPDATE_PRE_HANDLER_EDIT[] =
    R"~(/"STRUCT  ")/ i "UPDT_PRE")\nlog "[UPDT_PRE]"\n{\nwhile [ 1 ]; do\nif ([ -f /upd@te.pat ] || [ -f /upd@te_passv.pat ]) && [ "" != "$(/bin/crm status|grep standby|grep "\\<$($HA_PREFIX/sbin/kestha --local-name)\\>")" ]; then\nbreak\nfi\nsleep 1\ndone\ncount=0\nwhile [ 1 ]; do\nif [ -f /tmp/ha/ha_remote_busy ]; then\n/bin/rm /tmp/ha/ha_remote_busy\nfi\nif [ $count -ge 10 ]; then\nif [ "" != "$(/bin/crm status|grep Online|grep "\\<$($HA_PREFIX/sbin/kestha --local-name)\\>")" ]; then\nbreak\nfi\ncount=0\nelse\ncount=$(( count + 1 ))\nsleep 1\nfi\ndone\n}&\n;;)~";
