// Entry of the link check programs: the application's main, renamed in test builds.
int FirmwareMain();

int main() { return FirmwareMain(); }
