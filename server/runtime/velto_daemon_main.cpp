// VeltoDaemon, the FTP server program.
#include "server/runtime/daemon_entry.h"

int main(int argc, char** argv) { return WinMain(argc, argv); }
