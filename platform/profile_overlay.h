// ProfileBatch, ProfileOverlay: changes to a profile file that readers must
// see before they are in the file.
//
// A ProfileStore's owner changes the file faster than it can be rewritten:
// each change set becomes a batch, which the writer applies to the file and
// which reads of the owner's view take before the file's own text, newest
// batch first. A batch answers a read the way the file will once the batch
// is in it, and re-applied to a text that holds it already, it changes
// nothing that a read can see; so a batch may stay in a view a while after
// the file took it.
//
// Internal to the platform layer (profile.cpp, profile_store.cpp and their
// tests). Batches and overlays never change once made; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/profile.h"
#include "platform/profile_image.h"

namespace plat::profile_internal {

class ProfileEditor;

// Names that would change the file's structure are refused: see profile.cpp.
bool AcceptableChange(const ProfileChange& change);
// Makes the changes on editor, in order.
void ApplyToEditor(ProfileEditor& editor, const std::vector<ProfileChange>& changes);

class ProfileBatch {
 public:
  // The changes must be acceptable.
  ProfileBatch(std::uint64_t number, std::uint64_t generation, std::vector<ProfileChange> changes);

  std::uint64_t number() const { return number_; }
  std::uint64_t generation() const { return generation_; }
  const std::vector<ProfileChange>& changes() const { return changes_; }

  // What the batch makes of the key: a value (trimmed, still quoted) or
  // nothing when it deletes the key; decided is false when the batch leaves
  // the key as it was. The names are trimmed and folded (Folded).
  std::optional<std::string_view> Find(const std::string& foldedSection, const std::string& foldedKey,
                                       bool& decided) const;

 private:
  struct Section {
    bool cleared = false;  // every key the section held before the batch is gone
    std::unordered_map<std::string, std::optional<std::string>> keys;  // by folded name
  };

  std::uint64_t number_;
  std::uint64_t generation_;
  std::vector<ProfileChange> changes_;
  std::unordered_map<std::string, Section> sections_;  // by folded name
};

// The batches a view reads before the file's image, oldest first.
using ProfileOverlay = BatchList;

// The overlay's answer for a key, as ProfileBatch::Find, newest batch first.
std::optional<std::string_view> FindInOverlay(const ProfileOverlay& overlay, std::string_view section,
                                              std::string_view key, bool& decided);

}  // namespace plat::profile_internal
