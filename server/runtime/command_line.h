// The program's switches, in either case: '-' followed by a letter, where
// only the letter counts (-Stop is -S), or '/' followed by exactly one
// letter (/S). Any other argument beginning with '/' is an absolute path,
// so a settings file such as /velto.ini is never taken for a switch. Any
// thread.
#pragma once

bool IsSwitch(const char* arg);
// Whether arg is the switch of that letter (given in upper case).
bool SwitchIs(const char* arg, char letter);
