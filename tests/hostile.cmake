# Hostile frames through the whole stack, with the echo responder and the DHCP client in place.
stack_test(NAME test_hostile SOURCES test_hostile.cpp APP)
