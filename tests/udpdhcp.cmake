# UDP layer and DHCP client.
stack_test(NAME test_udpservice SOURCES test_udpservice.cpp)
stack_test(NAME test_dhcpservice SOURCES test_dhcpservice.cpp)
stack_test(NAME test_dhcpclient SOURCES test_dhcpclient.cpp)
