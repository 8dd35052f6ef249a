#!/usr/bin/env bash
# Runs the layering check on small temporary trees: the allowed directions
# pass, each wrong-way include fails.
set -euo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check-layering.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# tree <file> <included header>: a one-file tree that includes the header.
tree() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/$(dirname "$1")"
    printf '#include <vector>\n#include "%s"\n' "$2" >"$work/tree/$1"
}

expect() {
    local want="$1" file="$2" header="$3" rc=0
    tree "$file" "$header"
    python3 "$check" "$work/tree" >"$work/out" || rc=$?
    if { [ "$want" = pass ] && [ $rc -ne 0 ]; } || { [ "$want" = fail ] && [ $rc -ne 1 ]; }; then
        echo "FAIL: $file including $header should $want (status $rc)"
        cat "$work/out"
        failed=1
    fi
}

# Allowed directions.
expect pass MorviaOverlay/core/A.cpp       common/pipe/pipe.h
expect pass MorviaOverlay/core/A.cpp       platform/browser/browser_framework.h
expect pass MorviaCommon/ids/A.h           ZubUtils/string/String.h
expect pass MorviaCommon/ids/A.h           MorviaRudp/ids/Guid.h
expect pass MorviaCommon/ids/A.h           MorviaProtocols/Frame.pb.h
expect pass ZubUtils/net/A.cpp             MorviaProtocols/Frame.pb.h
expect pass ZubUtils/net/A.cpp             MorviaRudp/thread/Thread.h
expect pass ZubUtils/net/A.cpp             platform/dnssd/dns_sd.h
expect pass tools/fake-client/A.cpp        MorviaProtocols/Frame.pb.h
expect pass platform/browser/cef_v8.cpp    platform/browser/internal/state.h
expect pass common/log/logger.cpp          common/log/internal/file.h
expect pass tests/common/log/T.cpp         platform/browser/testing/driver.h
expect pass tests/common/log/T.cpp         common/log/internal/file.h
expect pass bench/pipe/B.cpp               tests/support/LogCapture.h
expect pass platform/browser/testing/d.cpp platform/browser/internal/state.h
expect pass common/json/json.cpp           gtest/gtest.h
expect pass MorviaRudp/peer/A.h            annotations/ThreadAnnotations.h
expect pass common/platform/A.h            annotations/ThreadAnnotations.h
expect pass platform/browser/A.h           annotations/ThreadAnnotations.h
expect pass tools/fake-game/A.cpp          annotations/ThreadAnnotations.h
expect pass ZubUtils/logging/outputs/A.cpp pathwalk/PathWalk.h
expect pass common/platform/A.cpp          pathwalk/PathWalk.h

# Wrong way.
expect fail common/log/logger.cpp          ZubUtils/string/String.h
expect fail annotations/ThreadAnnotations.h common/platform/annotated_mutex.h
expect fail annotations/ThreadAnnotations.h MorviaRudp/threading/SimpleMutex.h
expect fail pathwalk/PathWalk.h            common/platform/platform_osx.h
expect fail pathwalk/PathWalk.h            annotations/ThreadAnnotations.h
expect fail ZubUtils/string/String.cpp     MorviaCommon/ids/UserID.h
expect fail ZubUtils/string/String.cpp     common/log/dlog.h
expect fail ZubUtils/string/String.cpp     platform/browser/cef_base.h
expect fail MorviaCommon/ids/A.h           MorviaOverlay/core/MainLoop.h
expect fail MorviaCommon/ids/A.h           common/pipe/pipe.h
expect fail MorviaRudp/ids/A.h             ZubUtils/string/String.h
expect fail MorviaProtocols/A.h            ZubUtils/string/String.h
expect fail platform/browser/cef_v8.cpp    common/log/dlog.h
expect fail platform/dnssd/dns_sd.cpp      platform/browser/cef_base.h
expect fail tools/fake-game/Wire.cpp       common/pipe/pipe.h
expect fail MorviaOverlay/core/A.cpp       platform/browser/testing/driver.h
expect fail MorviaOverlay/core/A.cpp       platform/browser/internal/state.h
expect fail MorviaOverlay/core/A.cpp       tests/support/LogCapture.h
expect fail platform/browser/cef_v8.cpp    platform/browser/testing/driver.h
expect fail MorviaOverlay/state/A.h        platform/browser/cef_base.h
expect pass MorviaOverlay/state/A.h        platform/browser/browser_framework_fwd.h
expect fail common/pipe/pipe.cpp           common/log/../../ZubUtils/x.h
expect fail common/pipe/pipe.cpp           ../../ZubUtils/x.h
expect pass common/pipe/pipe.cpp           pipe_io.h

# Inside MorviaRudp: downwards only, the plugin interface's call back the one way up.
expect pass MorviaRudp/peer/A.cpp          MorviaRudp/reliability/ReliabilityLayer.h
expect pass MorviaRudp/reliability/A.cpp   MorviaRudp/sockets/RudpSocket2.h
expect pass MorviaRudp/sockets/A.h         MorviaRudp/types/Packet.h
expect pass MorviaRudp/types/A.h           MorviaRudp/identifiers/SystemAddress.h
expect pass MorviaRudp/containers/A.h      MorviaRudp/hooks/RudpMemoryOverride.h
expect pass MorviaRudp/tcp/A.cpp           MorviaRudp/sockets/SocketLayer.h
expect pass MorviaRudp/types/PluginInterface2.cpp MorviaRudp/peer/RudpPeerInterface.h
expect pass MorviaRudp/types/PluginInterface2.cpp MorviaRudp/tcp/TCPInterface.h
expect fail MorviaRudp/types/Packet.cpp    MorviaRudp/peer/RudpPeerInterface.h
expect fail MorviaRudp/types/PluginInterface2.cpp MorviaRudp/peer/RudpPeer.h
# The pair's source only: its header (which peer/, reliability/ and tcp/
# include) reaching up would close the cycle at compile time too.
expect fail MorviaRudp/types/PluginInterface2.h MorviaRudp/peer/RudpPeerInterface.h
expect fail MorviaRudp/types/PluginInterface2.h MorviaRudp/tcp/TCPInterface.h
expect fail MorviaRudp/sockets/A.h         MorviaRudp/reliability/WireFormat.h
expect fail MorviaRudp/reliability/A.cpp   MorviaRudp/peer/RudpPeer.h
expect fail MorviaRudp/reliability/A.cpp   MorviaRudp/tcp/TCPInterface.h
expect fail MorviaRudp/identifiers/A.cpp   MorviaRudp/types/Packet.h
expect fail MorviaRudp/hooks/A.h           MorviaRudp/containers/List.h
expect fail MorviaRudp/bitstream/A.h       MorviaRudp/strings/RudpString.h
expect fail MorviaRudp/extra/A.h           MorviaRudp/hooks/RudpMemoryOverride.h
expect fail MorviaRudp/A.h                 MorviaRudp/hooks/RudpMemoryOverride.h

# Levels inside ZubUtils.
expect pass ZubUtils/logging/A.cpp             ZubUtils/string/String.h
expect pass ZubUtils/config/A.cpp              ZubUtils/json/JsonValue.h
expect pass ZubUtils/config/A.cpp              ZubUtils/logging/LogEntry.h
expect pass ZubUtils/logging/outputs/A.cpp     ZubUtils/json/JsonValue.h
expect pass ZubUtils/logging/config/A.cpp      ZubUtils/config/ConfigReader.h
expect pass ZubUtils/logging/config/A.cpp      ZubUtils/logging/outputs/Output.h
expect pass ZubUtils/net/tls/A.cpp             ZubUtils/net/TcpSocket.h
expect pass tests/ZubUtils/string/T.cpp        ZubUtils/logging/config/LoggingConfig.h
expect fail ZubUtils/string/TokenExpander.cpp  ZubUtils/security/Process.h
expect fail ZubUtils/logging/A.cpp             ZubUtils/json/JsonValue.h
expect fail ZubUtils/logging/LoggingCore.cpp   ZubUtils/logging/outputs/FileOutput.h
expect fail ZubUtils/logging/LoggingCore.cpp   ZubUtils/logging/outputs/CachingLoggerOutput.h
expect fail ZubUtils/json/A.cpp                ZubUtils/config/ConfigReader.h
expect fail ZubUtils/config/A.cpp              ZubUtils/logging/outputs/Output.h
expect fail ZubUtils/logging/outputs/A.cpp     ZubUtils/logging/config/LoggingConfig.h
expect fail ZubUtils/json/A.cpp                ZubUtils/net/TcpSocket.h
expect fail ZubUtils/unknown/A.cpp             ZubUtils/string/String.h

# Levels inside MorviaRudp: a folder beside another on its level is refused.
expect pass MorviaRudp/bitstream/A.h       MorviaRudp/threading/SimpleMutex.h
expect fail MorviaRudp/identifiers/A.h     MorviaRudp/containers/List.h
expect fail MorviaRudp/tcp/A.cpp           MorviaRudp/reliability/ReliabilityLayer.h

# Levels inside MorviaCommon.
expect pass MorviaCommon/config/A.cpp          MorviaCommon/endpoints/EndpointProvider.h
expect pass MorviaCommon/endpoints/A.h         MorviaCommon/environment/EnvironmentType.h
expect pass MorviaCommon/application/A.h       MorviaCommon/config/ConfigurationBase.h
expect fail MorviaCommon/endpoints/A.h         MorviaCommon/config/ConfigurationBase.h
expect fail MorviaCommon/environment/A.h       MorviaCommon/identifiers/UserID.h
expect fail MorviaCommon/unknown/A.h           MorviaCommon/identifiers/UserID.h

# MorviaOverlay: the browser half includes nothing of the core.
expect pass MorviaOverlay/core/A.cpp           MorviaOverlay/browser/client_handler.h
expect pass MorviaOverlay/browser/A.cpp        MorviaOverlay/commandline/LoggableCommandLine.h
expect fail MorviaOverlay/browser/A.cpp        MorviaOverlay/core/CommandLineSettings.h

if [ $failed -ne 0 ]; then
    exit 1
fi
echo "layering check: all cases behave"
