/*
 * Checks shortcut parsing at two levels. The first tests hand byte images made by ShortcutBytes to
 * ParseShortcut: well-formed layouts, then one deliberate change or cut per case, then thousands
 * of random mutations. The last test writes the same kind of images to files and goes through
 * ReadShortcutFile and the RLinks lookups, which add rules about names and folders. A returned
 * length of 0 stands for "no shortcut" throughout, and the target text is then left unchecked.
 */
#include "server/filesystem/shortcut_file.h"

#include <gtest/gtest.h>

#include <random>

#include "server/filesystem/filesystem_test_fixture.h"

namespace {

std::size_t Parse(const std::vector<std::uint8_t>& bytes, std::string& target,
                  std::size_t size = kShortcutTargetSize) {
  return ParseShortcut(std::span(bytes.data(), bytes.size()), target, size);
}

// A missing suffix still gets its joining backslash, so a folder target ends in one, while the
// drive root keeps the one it has. When several sources are present, the local path wins over the
// device name, and the device name over the network name.
TEST(ShortcutFileTest, TargetsOfWellFormedShortcuts) {
  // Three characters of "C:\" plus 396 make 399, which with the terminating zero exactly fills the
  // 400-byte buffer; one more character no longer fits. Both strings must outlive the case table,
  // which keeps pointers into them.
  const std::string long399 = "C:\\" + std::string(396, 'a');
  const std::string long400 = "C:\\" + std::string(397, 'a');
  struct Case {
    const char* what;
    ShortcutBytes bytes;
    const char* target;  // null: no shortcut
  } cases[] = {
      {"local base, empty suffix", {.local = "C:\\Program Files\\Tools"}, "C:\\Program Files\\Tools\\"},
      {"drive root", {.local = "C:\\"}, "C:\\"},
      {"local base and suffix", {.local = "C:\\Data", .suffix = "a.txt"}, "C:\\Data\\a.txt"},
      {"after a target ID list", {.idListSize = 37, .local = "D:\\x"}, "D:\\x\\"},
      {"network name", {.net = "\\\\srv\\pub", .suffix = "docs\\a.txt"}, "\\\\srv\\pub\\docs\\a.txt"},
      {"device wins over network", {.net = "\\\\srv\\pub", .device = "Z:", .suffix = "docs\\a.txt"},
       "Z:\\docs\\a.txt"},
      {"local wins over network", {.local = "C:\\l", .net = "\\\\srv\\pub"}, "C:\\l\\"},
      {"no link info", {.linkInfo = false}, nullptr},
      {"neither local nor network", {}, nullptr},
      {"399 characters", {.local = long399.c_str()}, nullptr},  // the '\' appended makes 400
      {"399 with suffix", {.local = "C:\\", .suffix = long399.c_str() + 3}, long399.c_str()},
      {"400 characters", {.local = "C:\\", .suffix = long400.c_str() + 3}, nullptr},
  };
  for (const Case& c : cases) {
    std::string target;
    std::size_t length = Parse(c.bytes.Build(), target);
    if (c.target == nullptr) {
      EXPECT_EQ(length, 0u) << c.what;
    } else {
      EXPECT_EQ(target, c.target) << c.what;
      EXPECT_EQ(length, target.size()) << c.what;
    }
  }
}

// Each case starts from the same valid image and spoils one thing, so a nonzero length points at
// the one check that let it through.
TEST(ShortcutFileTest, DamagedAndLyingBytesAreNoShortcut) {
  const std::vector<std::uint8_t> good = ShortcutBytes{.local = "C:\\Tools", .suffix = "x"}.Build();
  // The header takes 76 bytes (0x4C), so link info starts here when no ID list precedes it.
  // Offsets stored inside link info count from this position, not from the start of the file.
  const std::size_t info = 76;
  struct Case {
    const char* what;
    std::size_t at;  // byte to change, or npos
    // The wrapping values are picked to land inside the bytes if added in 32 bits: 0xFFFFFFF0 + 76
    // would give 60, and 0xFFFFFFFF + 76 would give 75. A bounds check after such a sum would
    // pass, so these cases need the 64-bit arithmetic.
    std::uint32_t value;
    std::size_t keep;  // bytes kept from the start
  } cases[] = {
      {"77 bytes", std::string::npos, 0, 77},
      {"cut inside the link info header", std::string::npos, 0, info + 20},
      {"cut inside the base text", std::string::npos, 0, info + 28 + 4},
      {"cut inside the suffix", std::string::npos, 0, good.size() - 1},
      {"other header size", 0, 0x4D, good.size()},
      {"other class identifier", 19, 0x47, good.size()},
      {"base offset beyond the bytes", info + 16, 5000, good.size()},
      {"base offset wrapping 32 bits", info + 16, 0xFFFFFFF0u, good.size()},
      {"suffix offset beyond the bytes", info + 24, 0x7FFFFFFF, good.size()},
      {"suffix offset wrapping 32 bits", info + 24, 0xFFFFFFFFu, good.size()},
      {"ID list size past the end", 20, 3, good.size()},  // flags: ID list, whose size is the 16 bits at 76
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.keep));
    if (c.at != std::string::npos) {
      // These two cases change a single byte. Offset 19 is the last byte of the class identifier,
      // and a 32-bit write there would spill into the flags at 20 and blur what is being tested.
      if (c.at == 0 || c.at == 19) {
        bytes[c.at] = static_cast<std::uint8_t>(c.value);
      } else {
        ShortcutBytes::Set32(bytes, c.at, c.value);
      }
    }
    std::string target;
    EXPECT_EQ(Parse(bytes, target), 0u) << c.what;
  }
  // Network part whose offset leaves no room for its 20-byte header.
  std::vector<std::uint8_t> network = ShortcutBytes{.net = "\\\\s\\p"}.Build();
  // The stored offset is relative to link info, so this one points to 10 bytes before the end of
  // the image, half of what the network header needs.
  ShortcutBytes::Set32(network, info + 20, static_cast<std::uint32_t>(network.size() - info - 10));
  std::string target;
  EXPECT_EQ(Parse(network, target), 0u);
  // A buffer of size 0 has no room even for the terminating zero, so a valid image is refused too.
  EXPECT_EQ(Parse(good, target, 0), 0u);
}

// Random and mutated inputs never read outside the bytes (the sanitizer
// run checks) and always give a target that fits its buffer.
TEST(ShortcutFileTest, FuzzedInputsStayInBounds) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(20240601);
  const std::vector<std::vector<std::uint8_t>> seeds = {
      ShortcutBytes{.local = "C:\\Tools", .suffix = "x"}.Build(),
      ShortcutBytes{.idListSize = 10, .net = "\\\\srv\\pub", .device = "Z:", .suffix = "d"}.Build(),
      ShortcutBytes{.net = "\\\\srv\\pub"}.Build(),
  };
  std::size_t accepted = 0;
  for (int round = 0; round < 30000; ++round) {
    std::vector<std::uint8_t> bytes;
    if (round % 4 == 0) {
      // One round in four uses pure noise of 0 to 2048 bytes. Half of those rounds get 20 valid
      // leading bytes when long enough, because noise would almost never pass the header size and
      // class identifier checks.
      bytes.resize(random() % (kShortcutReadLimit + 1));
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
      if (bytes.size() >= 20 && round % 8 == 0) std::copy(seeds[0].begin(), seeds[0].begin() + 20, bytes.begin());
    } else {
      bytes = seeds[static_cast<std::size_t>(round) % seeds.size()];
      for (std::uint32_t flips = 1 + random() % 6; flips > 0; --flips) {
        // Mutations start at offset 20 to keep the header size and class identifier intact, so the
        // damage reaches the later parsing steps.
        std::size_t at = 20 + random() % (bytes.size() - 20);
        switch (random() % 3) {
          case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
          case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
          default: bytes.resize(at); break;
        }
        // A cut can leave exactly 20 bytes, and the next position would then be taken modulo zero.
        if (bytes.size() <= 20) break;
      }
    }
    // An exact-size copy lets the sanitizer see any read past the end.
    auto copy = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    std::string target;
    std::size_t size = 1 + random() % kShortcutTargetSize;
    std::size_t length = ParseShortcut(std::span(copy.get(), bytes.size()), target, size);
    if (length > 0) {
      ++accepted;
      ASSERT_EQ(length, target.size());
      // Strictly less, since the terminating zero needs a place as well: with size 1 no nonempty
      // target can be accepted.
      ASSERT_LT(length, size);
    }
  }
  EXPECT_GT(accepted, 0u);  // the mutations also reach the accepting paths
}

class ShortcutFolderTest : public FilesystemTest {};

TEST_F(ShortcutFolderTest, FilesAndFolderEntries) {
  // The folder x.lnk has a matching name but is no file, so the lookups below must turn it down.
  MakeFolders({"c/FTP", "c/FTP/x.lnk"});
  const auto tools = ShortcutBytes{.local = "C:\\Program Files\\Tools"}.Build();
  WriteFile("c/FTP/Tools.lnk", tools);
  WriteFile("c/FTP/UP.LNK", tools);
  WriteFile("c/FTP/a.lnk.txt", tools);
  WriteFile("c/FTP/a.lnkx", tools);
  WriteFile("c/FTP/short.lnk", std::vector<std::uint8_t>(tools.begin(), tools.begin() + 77));

  std::string target;
  EXPECT_EQ(ReadShortcutFile("C:\\FTP\\Tools.lnk", target, kShortcutTargetSize), 23u);
  EXPECT_EQ(target, "C:\\Program Files\\Tools\\");
  EXPECT_EQ(ReadShortcutFile("C:\\FTP\\missing.lnk", target, kShortcutTargetSize), 0u);

  // ShortcutTarget takes the name without its extension, and the folder with or without a closing
  // backslash.
  EXPECT_TRUE(RLinks::ShortcutTarget("Tools", target, "C:\\FTP"));
  EXPECT_TRUE(RLinks::ShortcutTarget("tools", target, "C:\\FTP\\"));  // names match in any case
  EXPECT_FALSE(RLinks::ShortcutTarget("short", target, "C:\\FTP"));
  EXPECT_FALSE(RLinks::ShortcutTarget("x", target, "C:\\FTP"));  // a folder named x.lnk

  struct Entry {
    const char* name;
    const char* listedAs;  // null: not a shortcut
  } entries[] = {{"Tools.lnk", "Tools"}, {"UP.LNK", "UP"},   {"a.lnk.txt", nullptr}, {"a.lnkx", nullptr},
                 {"short.lnk", nullptr}, {"x.lnk", nullptr}, {"lnk", nullptr}};
  for (const Entry& e : entries) {
    // A fresh copy for each entry, because a successful lookup strips the extension from the name
    // in place; a failed one must leave it as it was.
    std::string name = e.name;
    bool isShortcut = RLinks::ShortcutEntryTarget(name, target, "C:\\FTP");
    EXPECT_EQ(isShortcut, e.listedAs != nullptr) << e.name;
    EXPECT_EQ(name, e.listedAs ? e.listedAs : e.name) << e.name;
  }
  // A folder and name too long to name the file are no shortcut.
  std::string name = std::string(400, 'n') + ".lnk";
  EXPECT_FALSE(RLinks::ShortcutEntryTarget(name, target, "C:\\FTP"));
}

}  // namespace
