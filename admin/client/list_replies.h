// The reply parsers that grow the tree from the server's lists (domains,
// users, groups) and read the short acknowledgements of a copy, a save and
// a domain change.
// Thread rule: the user-interface thread, inside the routing of a reply.
#pragma once

#include "admin/client/command_block.h"

class RSetupCache;

void ParseDomainList(RSetupCache& cache, const FTPCommandBlock& block);
void ParseAccountList(RSetupCache& cache, const FTPCommandBlock& block);
void ParseCopyReply(RSetupCache& cache, const FTPCommandBlock& block);
void ParseSaveReply(RSetupCache& cache, const FTPCommandBlock& block);
void ParseDomainIDReply(RSetupCache& cache, const FTPCommandBlock& block);
