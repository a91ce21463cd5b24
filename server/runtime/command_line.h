// The program's switches: '-' or '/' followed by a letter, in either case;
// only the letter counts (/Stop is /S). Any thread.
#pragma once

// An argument beginning with '/' that holds a second '/' is an absolute
// path, not a switch.
bool IsSwitch(const char* arg);
// Whether arg is the switch of that letter (given in upper case).
bool SwitchIs(const char* arg, char letter);
