# Frame toolkit, frame pool, timer queue and string utilities: no trace call sites, one variant.
stack_test(NAME test_frameutil SOURCES test_frameutil.cpp VARIANTS quistel)
stack_test(NAME test_ipmemservice SOURCES test_ipmemservice.cpp VARIANTS quistel)
stack_test(NAME test_systime SOURCES test_systime.cpp VARIANTS quistel)
stack_test(NAME test_strings SOURCES test_strings.cpp VARIANTS quistel)
