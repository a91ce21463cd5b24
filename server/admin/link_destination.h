// LinkDestinations: where a link of a domain's settings (Link=<folder>|
// <name>|<destination>) may lead a session, so that the domain reach can
// test a destination an administrator sets.
//
// The path layer resolves a destination in two ways: a name looked up in a
// path goes to the destination as written when it names a drive or share
// ("C:\x", "\\host\share\x"), else to the destination joined to the
// link's folder; a listing of the folder reads a destination that starts
// with one '\' from the root of the folder's drive or share. Either way
// "." goes, ".." climbs one name (never above the root), blanks around a
// name go, and a "~" name starts again from the session's home.
//
//   LinkDestinations("C:\\ftp", "..\\bin");    // {"c:\\bin"}
//   LinkDestinations("C:\\ftp", "\\bin");      // {"c:\\ftp\\bin", "c:\\bin"}
//   LinkDestinations("%HOME%", "pub");         // {}: stays where the user is
//   LinkDestinations("%HOME%", "..\\x");       // {"..\\x"}: placed nowhere
//
// Pure; any thread.
#pragma once

#include <string>
#include <vector>

// Every place the destination leads to, for the reach to hold. Empty when
// it stays below a folder that each session places for itself (the empty
// folder: every folder; %HOME% and %USER%; a "~" name: the home). A
// destination that cannot be placed comes back as written, and no folder
// holds it.
std::vector<std::string> LinkDestinations(const std::string& folder, const std::string& destination);
