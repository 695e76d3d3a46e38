# IP layer, ARP and ICMP, driven frame by frame through the test interface record.
stack_test(NAME test_ipservice SOURCES test_ipservice.cpp)
stack_test(NAME test_arpservice SOURCES test_arpservice.cpp)
stack_test(NAME test_icmpservice SOURCES test_icmpservice.cpp)
stack_test(NAME test_frames SOURCES test_frames.cpp VARIANTS quistel)
