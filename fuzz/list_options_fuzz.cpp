// Fuzzes a listing request as a client shapes it: the argument of LIST or
// NLST (its first line here) is split into ls options and path, the option
// letters are read, and a folder of entries (the following lines are their
// names, as any client who may upload can choose them) is printed in the
// format the options ask for, with the ignore patterns matched against
// every name. The printed text must stay within a bound set by the names,
// so no option can make a listing grow without limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/filesystem/list_options.h"
#include "server/filesystem/listing_printer.h"
#include "server/runtime/wildcard_match.h"
#include "server/session/transfer_args.h"

namespace {

constexpr std::size_t kMaxEntries = 64;
// A file name on the host: 255 bytes.
constexpr std::size_t kMaxName = 255;

RLSEntryStruc Entry(FuzzedDataProvider& in) {
  RLSEntryStruc entry;
  entry.name = in.ConsumeRandomLengthString(kMaxName);
  entry.kind = static_cast<ListEntryKind>(in.ConsumeIntegralInRange<int>(0, 3));
  RStatStruc& st = entry.stat;
  st.mode = in.ConsumeIntegral<std::uint16_t>();
  st.inode = in.ConsumeIntegral<std::int16_t>();
  st.links = in.ConsumeIntegral<std::int16_t>();
  st.uid = in.ConsumeIntegral<std::int32_t>();
  st.gid = in.ConsumeIntegral<std::int32_t>();
  st.size = in.ConsumeIntegral<std::int64_t>();
  st.writeTime = in.ConsumeIntegral<std::int32_t>();
  st.accessTime = in.ConsumeIntegral<std::int32_t>();
  st.creationTime = in.ConsumeIntegral<std::int32_t>();
  if (entry.kind == ListEntryKind::Link) {
    entry.linkTarget = in.ConsumeRandomLengthString(kMaxName);
    entry.linkTargetMode = in.ConsumeIntegral<std::uint16_t>();
  }
  return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool longList = in.ConsumeBool();
  const bool nlstListDirs = in.ConsumeBool();
  const std::string argument = in.ConsumeRandomLengthString(2048);

  std::string options, path;
  SplitListArgument(argument, options, path);
  if (options.size() > 253) std::abort();
  RListOptions parsed;
  ParseListOptions(ListingOptions(options, longList, nlstListDirs), parsed);
  (void)ListNeedsStat(parsed);

  std::vector<RLSEntryStruc> entries;
  while (entries.size() < kMaxEntries && in.remaining_bytes() > 0) entries.push_back(Entry(in));

  std::size_t shownBytes = 0;
  for (const RLSEntryStruc& entry : entries) {
    shownBytes += entry.name.size() + entry.linkTarget.size();
    for (const std::string& ignore : parsed.ignorePatterns) (void)WildcardMatch(entry.name, ignore);
  }

  std::size_t printed = 0;
  RListingPrinter printer(parsed, 6, 1700000000, [&printed](std::string_view text) { printed += text.size(); });
  printer.PrintEntries(entries);
  // Every byte of a name may be escaped as four characters; each line adds
  // its columns (mode, links, ids, size, date: well under 200 characters),
  // and column layouts pad each entry to the widest name.
  const std::size_t widest = 4 * kMaxName + 8 + 16;
  if (printed > 4 * shownBytes + entries.size() * (200 + 2 * widest) + 1) std::abort();
  return 0;
}
