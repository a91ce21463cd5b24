#include "cfgmigrate/ini_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "cfgmigrate/text_helpers.h"
#include "platform/host_file.h"
#include "platform/last_error.h"

namespace {

void AppendSection(std::string& text, const rlIniSection& section) {
  if (section.GetName().empty() || section.Count() == 0) return;
  text += "[" + section.GetName() + "]\r\n";
  for (const std::string& line : section.Lines()) {
    if (!line.empty()) text += line + "\r\n";
  }
}

// Why root must not read the old file at path, or empty; *owner then the
// one account besides root whose file it may be. Its settings, passwords
// included, go into the new file, which may be handed to the account of
// the state folder: a link or a second name planted there would give it
// any file of root's. Anyone else reads what it may read anyway.
std::string RootRefusesInput(const std::string& path, std::optional<uid_t>* owner) {
  if (::geteuid() != 0) return {};
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat st {};
  // A folder root gave an account (the service's state folder): that
  // account's files are its own settings.
  const uid_t account = ::lstat(folder.c_str(), &st) == 0 && st.st_uid != 0 ? st.st_uid : plat::kNoOtherOwner;
  bool exists = false;
  std::string why;
  if (!plat::IsTrustedWay(path, account, &exists, &why) || !plat::IsTrustedName(path, account, &why)) {
    return why + ". Run as root, the converter reads only a file of root's or of the account that owns its "
                 "folder, with one name and no link on its way";
  }
  *owner = account;
  return {};
}

}  // namespace

std::string LastFileErrorText() {
  const plat::DWORD code = plat::GetLastError();
  std::string text = plat::SystemErrorText(code);
  if (code == plat::ERROR_STOPPED_ON_SYMLINK) {
    text += " The converter never writes through a link: remove it, or name the file itself.";
  }
  return text;
}

rlIniFile::~rlIniFile() = default;

void rlIniFile::SetFileName(std::string path) {
  path_ = std::move(path);
  loaded_ = false;
  snapshot_.reset();
  failure_.clear();
}

const plat::ProfileText* rlIniFile::Snapshot() {
  if (!loaded_) {
    loaded_ = true;
    std::string bytes;
    std::optional<uid_t> owner;
    if (const std::string refused = RootRefusesInput(path_, &owner); !refused.empty()) {
      failure_ = "Could not read " + path_ + ": " + refused + ".";
    } else if (plat::ReadFileUnshared(path_, bytes, kMaxFileSize, owner)) {
      snapshot_ = std::make_unique<plat::ProfileText>(std::move(bytes));
    } else if (plat::GetLastError() == plat::ERROR_NOT_ENOUGH_MEMORY) {
      failure_ = "Could not read " + path_ + ": it is " + std::to_string(kMaxFileSize >> 30) +
                 " GiB or larger, far more than any settings file holds.";
    } else {
      failure_ = "Could not read " + path_ + ": " + LastFileErrorText();
    }
  }
  return snapshot_.get();
}

std::string rlIniFile::ReadKey(std::string_view section, std::string_view key, std::string_view def) {
  const std::string s(section);
  const std::string k(key);
  const std::string d(def);
  std::vector<char> buffer(kValueBuffer, '\0');
  if (const plat::ProfileText* text = Snapshot()) {
    text->GetString(s.c_str(), k.c_str(), d.c_str(), buffer.data(), kValueBuffer);
    return buffer.data();
  }
  return d.substr(0, kValueBuffer - 1);
}

void rlIniFile::ReadKeyNames(std::string_view section, rlStringList& names) {
  names.Clear();
  const plat::ProfileText* text = Snapshot();
  if (text == nullptr) return;
  const std::string s(section);
  std::vector<char> buffer(kKeyListBuffer, '\0');
  if (text->GetString(s.c_str(), nullptr, "", buffer.data(), kKeyListBuffer) == 0) return;
  // Names one after the other, each ended by a NUL; an empty one ends the
  // list. A name the buffer cut short reads as no key later.
  for (const char* name = buffer.data(); *name != '\0'; name += std::char_traits<char>::length(name) + 1) {
    names.Add(name);
  }
}

void rlIniFile::ReadSection(std::string_view section, rlStringList& list) {
  rlStringList names;
  ReadKeyNames(section, names);
  for (const std::string& name : names) {
    if (status_.IsCancelled()) {
      list.Clear();
      return;
    }
    list.SetValue(name, ReadKey(section, name, ""));
  }
}

bool rlIniFile::ReadSectionNames(rlStringList& names) {
  const plat::ProfileText* snapshot = Snapshot();
  if (snapshot == nullptr) return false;
  const std::string& data = snapshot->text();
  if (data.empty()) {
    failure_ = "The file " + path_ + " is empty.";
    return false;
  }
  // The caller's next cancel check ends the conversion.
  if (status_.IsCancelled()) return true;
  names.Clear();
  const std::size_t end = std::min(data.find('\0'), data.size());
  std::size_t pos = 0;
  while (pos < end) {
    // A cancel is no failure: the caller's next check ends the conversion
    // as cancelled.
    if (status_.IsCancelled()) {
      names.Clear();
      return true;
    }
    std::size_t stop = data.find_first_of("\r\n", pos);
    if (stop == std::string::npos || stop > end) stop = end;
    const std::string line = TrimBlanks(std::string_view(data).substr(pos, stop - pos));
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      names.Add(line.substr(1, line.size() - 2));
    }
    pos = stop;
    if (pos < end && data[pos] == '\r') ++pos;
    if (pos < end && data[pos] == '\n') ++pos;
  }
  return true;
}

void rlIniFile::AddSection(std::string_view section, std::string_view key, std::string_view value) {
  const std::string folded = ToUpperText(section);
  auto found = byName_.find(folded);
  if (found == byName_.end()) {
    rlIniSection& added = sections_.emplace_back(std::string(section));
    found = byName_.emplace(folded, &added).first;
  }
  found->second->SetValue(key, value);
}

int rlIniFile::Write() {
  if (status_.IsCancelled()) return -1;
  status_.SetText(0, "Writing Data to New v3 INI File...");
  status_.SetText(1, "");
  const auto count = static_cast<std::int64_t>(sections_.size());
  status_.SetRange(0, count);
  // The text is built first and the file replaced in one step, so neither a
  // cancel nor a failed write leaves a half-written file.
  std::string text;
  std::int64_t done = 0;
  for (const rlIniSection& section : sections_) {
    if (status_.IsCancelled()) return -1;
    AppendSection(text, section);
    ++done;
    status_.SetText(1, std::to_string(done * 100 / count) + "% complete");
    status_.Step(0);
  }
  if (status_.IsCancelled()) return -1;
  if (!plat::ReplaceFileWhole(path_, text, writeOwner_)) {
    failure_ = "Could not write " + path_ + ": " + LastFileErrorText();
    return 0;
  }
  return 1;
}
