// One entry of a listing as the listing engine (ls_dir.h) collects it and
// the line formats (listing_printer.h) print it.
//
// Thread rule: a plain value; used by the listing that holds it.
#pragma once

#include <cstdint>
#include <string>

#include "server/filesystem/dir_list.h"

enum class ListEntryKind : std::uint8_t {
  Link = 0,         // mode type 0x1000
  Folder = 1,
  NamedFolder = 2,  // a folder the request named, listed as its contents
  Other = 3,
};

// Blocks of 1,024 bytes with the k option, else of 512 bytes.
inline std::uint64_t ListBlocks(std::int64_t size, bool kilobyteBlocks) {
  std::uint64_t bytes = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  return kilobyteBlocks ? (bytes + 1023) / 1024 : (bytes + 511) / 512;
}

struct RLSEntryStruc {
  std::string name;
  RStatStruc stat;
  std::string linkTarget;  // shown after " -> "; empty for none
  std::uint16_t linkTargetMode = 0;
  bool linkOk = false;
  ListEntryKind kind = ListEntryKind::Other;
};
