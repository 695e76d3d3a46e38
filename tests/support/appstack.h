// The stack as the firmware runs it, for programs linked with the application: the DHCP client
// started with the application's callback, the echo socket on port 20001, no address yet.
#pragma once

#include "app/echoapp.h"
#include "tests/support/stack.h"

namespace testsupport {

inline constexpr StackConfigT FirmwareStack{
    .DhcpStarted = DHCPNewDataNotify, .EchoService = UDPStreamService, .Address = 0, .Mask = 0, .Gateway = 0};

}  // namespace testsupport
