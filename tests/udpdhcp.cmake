# UDP layer and DHCP client.
stack_test(NAME test_udpservice SOURCES test_udpservice.cpp)
