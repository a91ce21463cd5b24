// The program's switches, in either case: '-' or '/' followed by a letter,
// where only the first letter counts (-Stop and /Stop are -S); after '/'
// only letters may follow. Any other argument beginning with '/' is an
// absolute path, so a settings file such as /velto.ini or /srv/velto.ini is
// never taken for a switch. Any thread.
#pragma once

bool IsSwitch(const char* arg);
// Whether arg is the switch of that letter (given in upper case).
bool SwitchIs(const char* arg, char letter);
