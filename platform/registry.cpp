/*
 * Implements registry-style calls on a tree of keys and values kept in one file. A handle stands
 * for a path and access bits in a process-wide table, and the path is looked up in the current
 * tree at each use. Reads go through LoadTree, which reuses the parsed tree while the file's stamp
 * is unchanged. Writes go through ChangeTree, which parses the file afresh under its lock, edits
 * that copy and saves it only after a change. One mutex guards the handles and the cache, and a
 * file must be named before keys can be read or changed.
 */
#include "platform/registry.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/registry_tree.h"

namespace plat {
namespace {

using file_internal::FileStamp;
using registry_internal::Key;
using registry_internal::Value;
using Path = std::vector<std::string>;

// Holds a path rather than a Key pointer, since trees are parsed anew and pointers into them go
// stale. If the key is deleted, calls on the handle give ERROR_KEY_DELETED; if it is created again
// at that path, the handle works again.
struct OpenKey {
  Path path;
  REGSAM access = 0;
};

struct Registry {
  std::mutex mutex;
  // State below is protected by mutex.
  std::string default_file;
  std::map<HKEY, OpenKey> handles;
  HKEY next_handle = 1;
  // The last tree read, kept while the file is unchanged so that a scan of
  // many values does not parse the file once per value.
  std::string cached_file;
  // Comes from the same read that filled cached_root, so comparing it with the file's stamp now
  // tells whether the tree is still current.
  FileStamp cached_stamp;
  bool cache_valid = false;
  Key cached_root;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The environment is read at each call and wins over default_file; a variable set to an empty
// string counts as unset. The result is empty when neither names a file. Caller holds the mutex.
std::string CurrentFile(const Registry& r) {
  const char* env = std::getenv("VELTO_REGISTRY");
  if (env != nullptr && *env != '\0') return env;
  return r.default_file;
}

// The current tree for reading. Caller holds the mutex.
LONG LoadTree(Registry& r, Key** root) {
  std::string file = CurrentFile(r);
  if (file.empty()) return ERROR_REGISTRY_IO_FAILED;
  // The name is compared as well as the stamp, so pointing the registry at another file needs no
  // separate reset of the cache.
  if (!(r.cache_valid && r.cached_file == file && r.cached_stamp == file_internal::StampOf(file))) {
    // Cleared before the read, so that the error returns below leave no half-filled tree marked as
    // valid.
    r.cache_valid = false;
    r.cached_root = Key{};
    std::string text;
    FileStamp stamp;
    bool settled = false;
    switch (file_internal::ReadStampedFile(file, text, stamp, settled)) {
      case file_internal::ReadStatus::kOk:
        // A text that does not parse is reported and never cached, so the next call reads the file
        // again.
        if (!registry_internal::ParseTree(text, r.cached_root)) return ERROR_REGISTRY_CORRUPT;
        break;
      case file_internal::ReadStatus::kMissing:
        settled = true;  // its creation changes the stamp
        break;
      case file_internal::ReadStatus::kError:
        return ERROR_REGISTRY_IO_FAILED;
    }
    // A tree read right after a change serves this call only.
    r.cached_file = file;
    r.cached_stamp = stamp;
    // When not settled, the caller still gets this tree through root, but the next LoadTree reads
    // the file again.
    r.cache_valid = settled;
  }
  *root = &r.cached_root;
  return ERROR_SUCCESS;
}

// Runs change on the tree as it is in the file now, under the file lock,
// and writes the tree back when change reports a change. Caller holds the
// mutex.
LONG ChangeTree(Registry& r, const std::function<LONG(Key& root, bool& changed)>& change) {
  std::string file = CurrentFile(r);
  if (file.empty()) return ERROR_REGISTRY_IO_FAILED;
  LONG result = ERROR_SUCCESS;
  // The callback has two results: the Edit it returns tells what becomes of the file, and the
  // captured result carries the error code for the caller. A file that did not exist yet starts as
  // an empty tree.
  bool ok = file_internal::EditFileLocked(file, [&](std::string& text, bool existed) {
    Key root;
    if (existed && !registry_internal::ParseTree(text, root)) {
      result = ERROR_REGISTRY_CORRUPT;
      return file_internal::Edit::kFail;
    }
    bool changed = false;
    result = change(root, changed);
    // An error from change discards the edited copy, so a change that fails halfway leaves nothing
    // of itself in the file.
    if (result != ERROR_SUCCESS || !changed) return file_internal::Edit::kKeep;
    text = registry_internal::SerializeTree(root);
    return file_internal::Edit::kReplace;
  });
  // Dropped whatever the outcome, so the next read takes the tree from the file and not from
  // before the change.
  r.cache_valid = false;
  // A failed edit with no reason recorded is an I/O failure; a reason set in the callback, such as
  // ERROR_REGISTRY_CORRUPT, is kept.
  if (!ok && result == ERROR_SUCCESS) result = ERROR_REGISTRY_IO_FAILED;
  return result;
}

// Splits a key path at '\'. One trailing '\' is allowed; a leading one or
// an empty name inside the path is not.
LONG SplitPath(const char* subkey, Path& parts) {
  parts.clear();
  // Null and empty both give no parts, which means the base key itself.
  if (subkey == nullptr || *subkey == '\0') return ERROR_SUCCESS;
  std::string_view path = subkey;
  if (path.front() == '\\') return ERROR_BAD_PATHNAME;
  if (path.back() == '\\') path.remove_suffix(1);
  std::size_t pos = 0;
  for (;;) {
    std::size_t next = path.find('\\', pos);
    std::string_view part = path.substr(pos, next == std::string_view::npos ? next : next - pos);
    // With "A\B\" the last separator is already gone, leaving A and B. "A\\B" has an empty name in
    // the middle, and "A\\" still ends in one separator after the trim, so both fail here.
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    parts.emplace_back(part);
    if (next == std::string_view::npos) return ERROR_SUCCESS;
    pos = next + 1;
  }
}

// Walks down one name at a time and gives null at the first that is missing. An empty path gives
// root itself. The pointer lives only as long as the tree it points into.
Key* Resolve(Key& root, const Path& path) {
  Key* key = &root;
  for (const std::string& name : path) {
    key = key->FindSubkey(name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

// Stores the value in key; true when that changed the key.
bool SetValue(Key& key, std::string_view name, DWORD type, const std::string& bytes) {
  Value* value = key.FindValue(name);
  if (value == nullptr) {
    key.AddValue(Value{std::string(name), type, bytes});
    return true;
  }
  if (value->type == type && value->data == bytes) return false;
  // The name keeps the case it was created with, as the tree's names do.
  value->type = type;
  value->data = bytes;
  return true;
}

// The open key behind a handle, checked for the access a call needs.
LONG Lookup(const Registry& r, HKEY handle, REGSAM needed, OpenKey& out) {
  // The root handle has no entry in the table: it is always open, with an empty path and full
  // access.
  if (handle == HKEY_LOCAL_MACHINE) {
    out = OpenKey{{}, KEY_ALL_ACCESS};
  } else {
    auto it = r.handles.find(handle);
    if (it == r.handles.end()) return ERROR_INVALID_HANDLE;
    out = it->second;
  }
  // All the needed bits must be present. A needed of 0 passes for any open handle, so it checks
  // just that the handle exists.
  return (out.access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// A handle on the key sub below the open key base.
HKEY NewHandle(Registry& r, const OpenKey& base, const Path& sub, REGSAM access) {
  // Numbers count up and closing does not give one back, so a closed handle does not come to name
  // the next key opened.
  HKEY handle = r.next_handle++;
  OpenKey& open = r.handles[handle];
  open.path = base.path;
  open.path.insert(open.path.end(), sub.begin(), sub.end());
  open.access = access;
  return handle;
}

// Copies name with its NUL into a buffer of *size characters.
LONG CopyName(const std::string& name, char* out, DWORD* size) {
  // On entry *size counts the NUL, on return it does not: "Port" needs 5 and reports 4. When the
  // buffer is too small, *size is left as it was.
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  std::memcpy(out, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Serves size queries as well as copies. With data null, just the type and size are reported; with
// size null too, just the type. For 10 stored bytes and a buffer of 4, *size becomes 10 and
// nothing is copied, so the caller can retry with enough room. The type is already written by
// then.
LONG CopyData(const Value& value, DWORD* type, std::uint8_t* data, DWORD* size) {
  if (type != nullptr) *type = value.type;
  if (size == nullptr) return ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(value.data.size());
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, value.data.data(), needed);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

// The key a handle names in a tree that was just read, or why not.
LONG KeyOf(Key& root, const OpenKey& open, Key** key) {
  *key = Resolve(root, open.path);
  return *key == nullptr ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

// The key behind a handle in the current tree, for a call that needs the
// given access. Caller holds the mutex.
LONG ReadKey(Registry& r, HKEY handle, REGSAM needed, Key** key) {
  // The key returned points into the cached tree, so it must be used before the mutex is released
  // or another tree is loaded.
  OpenKey open;
  Key* root = nullptr;
  LONG rc = Lookup(r, handle, needed, open);
  if (rc == ERROR_SUCCESS) rc = LoadTree(r, &root);
  if (rc == ERROR_SUCCESS) rc = KeyOf(*root, open, key);
  return rc;
}

// Runs change on the key behind a handle, as ChangeTree does on the tree.
LONG ChangeKey(Registry& r, HKEY handle, REGSAM needed,
               const std::function<LONG(Key& key, bool& changed)>& change) {
  OpenKey open;
  if (LONG rc = Lookup(r, handle, needed, open); rc != ERROR_SUCCESS) return rc;
  return ChangeTree(r, [&](Key& root, bool& changed) {
    // Resolved inside the edit, on the tree just parsed under the file lock, since another process
    // may have removed the key after the handle was opened.
    Key* key = nullptr;
    if (LONG rc = KeyOf(root, open, &key); rc != ERROR_SUCCESS) return rc;
    return change(*key, changed);
  });
}

// The open key behind a handle and the split subkey path below it.
LONG LookupPath(const Registry& r, HKEY handle, const char* subkey, OpenKey& open, Path& sub) {
  LONG rc = Lookup(r, handle, 0, open);
  return rc == ERROR_SUCCESS ? SplitPath(subkey, sub) : rc;
}

}  // namespace

void SetRegistryFile(const std::string& path) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.default_file = path;
}

// Takes the mutex, which is not recursive, so code already holding it must call CurrentFile
// instead.
std::string RegistryFile() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return CurrentFile(r);
}

// With no file named there is nothing to remove, which counts as success. The mutex is released
// again before the removal runs.
bool RemoveStaleRegistryTemporaries() {
  std::string file = RegistryFile();
  return file.empty() || file_internal::RemoveStaleTemporaries(file);
}

LONG RegOpenKeyEx(HKEY handle, const char* subkey, REGSAM access, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  OpenKey open;
  Path sub;
  LONG rc = LookupPath(r, handle, subkey, open, sub);
  Key* root = nullptr;
  if (rc == ERROR_SUCCESS) rc = LoadTree(r, &root);
  if (rc != ERROR_SUCCESS) return rc;
  Key* base = Resolve(*root, open.path);
  // A missing base means the handle's own key is gone, which is told apart from a subkey that was
  // not found.
  if (base == nullptr) return ERROR_KEY_DELETED;
  if (Resolve(*base, sub) == nullptr) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(r, open, sub, access);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(HKEY handle, const char* subkey, REGSAM access, HKEY* result,
                    DWORD* disposition) {
  if (result == nullptr || subkey == nullptr) return ERROR_INVALID_PARAMETER;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  OpenKey open;
  Path sub;
  if (LONG rc = LookupPath(r, handle, subkey, open, sub); rc != ERROR_SUCCESS) return rc;
  bool any_created = false;
  LONG rc = ChangeKey(r, handle, 0, [&](Key& base, bool& changed) {
    Key* key = &base;
    for (const std::string& name : sub) {
      Key* next = key->FindSubkey(name);
      if (next == nullptr) {
        // The right to create is asked for at the first missing name, so a path that exists in
        // full opens without it. An empty subkey skips the loop and opens the base key again.
        if ((open.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
        bool created = false;
        next = key->AddSubkey(name, &created);
        any_created = true;
      }
      key = next;
    }
    changed = any_created;
    return ERROR_SUCCESS;
  });
  // The handle is made after the file was written, so a failed write leaves no handle behind.
  if (rc != ERROR_SUCCESS) return rc;
  if (disposition != nullptr) {
    *disposition = any_created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  *result = NewHandle(r, open, sub, access);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY handle) {
  // Closing the root handle succeeds without effect, since it is not in the table.
  if (handle == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.handles.erase(handle) > 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueEx(HKEY handle, const char* name, DWORD* type, std::uint8_t* data, DWORD* size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  Key* key = nullptr;
  if (LONG rc = ReadKey(r, handle, KEY_QUERY_VALUE, &key); rc != ERROR_SUCCESS) return rc;
  // A null name means the value with the empty name.
  const Value* value = key->FindValue(name != nullptr ? name : "");
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  return CopyData(*value, type, data, size);
}

LONG RegSetValueEx(HKEY handle, const char* name, DWORD type, const std::uint8_t* data,
                   DWORD size) {
  if (data == nullptr && size > 0) return ERROR_INVALID_PARAMETER;
  std::string_view value_name = name != nullptr ? name : "";
  if (value_name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  std::string bytes(reinterpret_cast<const char*>(data), data != nullptr ? size : 0);
  return ChangeKey(r, handle, KEY_SET_VALUE, [&](Key& key, bool& changed) {
    // Storing the same type and bytes again reports no change, and the file is not rewritten.
    changed = SetValue(key, value_name, type, bytes);
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValue(HKEY handle, const char* name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return ChangeKey(r, handle, KEY_SET_VALUE, [&](Key& key, bool& changed) {
    changed = key.EraseValue(name != nullptr ? name : "");
    return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

// Applies a batch in one edit of the file: either all of it is written or none. Paths start at the
// root, and later changes see the earlier ones, so a batch can create a key and then set values in
// it.
LONG RegWriteChanges(const std::vector<RegistryChange>& changes) {
  using Kind = RegistryChange::Kind;
  std::vector<Path> paths(changes.size());
  // All entries are checked before the file is locked, so a malformed one fails the batch without
  // touching the file.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const RegistryChange& c = changes[i];
    // The calls take C strings: a zero inside would name another key or value.
    if (c.path.find('\0') != std::string::npos || c.name.find('\0') != std::string::npos ||
        c.name.size() > kMaxValueNameLength) {
      return ERROR_INVALID_PARAMETER;
    }
    if (LONG rc = SplitPath(c.path.c_str(), paths[i]); rc != ERROR_SUCCESS) return rc;
    // An empty path would mean the root. Refusing it here also lets the deletion below take the
    // last name of the path without a check.
    if (c.kind == Kind::kDeleteKeyTree && paths[i].empty()) return ERROR_BADKEY;
  }
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return ChangeTree(r, [&](Key& root, bool& changed) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const RegistryChange& c = changes[i];
      const Path& path = paths[i];
      switch (c.kind) {
        case Kind::kCreateKey: {
          Key* key = &root;
          for (const std::string& name : path) {
            bool created = false;
            key = key->AddSubkey(name, &created);
            changed = changed || created;
          }
          break;
        }
        case Kind::kSetValue: {
          Key* key = Resolve(root, path);
          // Setting a value does not create its key; a missing key fails the whole batch. Deleting
          // what is not there is no error.
          if (key == nullptr) return ERROR_FILE_NOT_FOUND;
          // The call stands before "|| changed" so that it runs even when an earlier entry already
          // made a change. The deletions below keep the same order.
          changed = SetValue(*key, c.name, c.type, c.data) || changed;
          break;
        }
        case Kind::kDeleteValue: {
          Key* key = Resolve(root, path);
          changed = (key != nullptr && key->EraseValue(c.name)) || changed;
          break;
        }
        case Kind::kDeleteKeyTree: {
          Key* parent = Resolve(root, Path(path.begin(), path.end() - 1));
          changed = (parent != nullptr && parent->EraseSubkey(path.back())) || changed;
          break;
        }
      }
    }
    return ERROR_SUCCESS;
  });
}

// Index counts in the tree as it is at this call, so a change between calls can shift the values.
// The name is copied first: if it does not fit, type and data are untouched, but if the data does
// not fit, the name is already written.
LONG RegEnumValue(HKEY handle, DWORD index, char* name, DWORD* name_size, DWORD* type,
                  std::uint8_t* data, DWORD* data_size) {
  if (name == nullptr || name_size == nullptr) return ERROR_INVALID_PARAMETER;
  if (data != nullptr && data_size == nullptr) return ERROR_INVALID_PARAMETER;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  Key* key = nullptr;
  if (LONG rc = ReadKey(r, handle, KEY_QUERY_VALUE, &key); rc != ERROR_SUCCESS) return rc;
  if (index >= key->values().size()) return ERROR_NO_MORE_ITEMS;
  const Value& value = key->values()[index];
  if (LONG named = CopyName(value.name, name, name_size); named != ERROR_SUCCESS) return named;
  return CopyData(value, type, data, data_size);
}

LONG RegEnumKeyEx(HKEY handle, DWORD index, char* name, DWORD* name_size) {
  if (name == nullptr || name_size == nullptr) return ERROR_INVALID_PARAMETER;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  Key* key = nullptr;
  if (LONG rc = ReadKey(r, handle, KEY_ENUMERATE_SUB_KEYS, &key); rc != ERROR_SUCCESS) return rc;
  if (index >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  auto it = key->subkeys.begin();
  // Steps to the entry from the beginning at each call, as subkeys is not indexed directly.
  std::advance(it, index);
  return CopyName(it->second->name, name, name_size);
}

LONG RegDeleteKey(HKEY handle, const char* subkey) {
  if (subkey == nullptr || *subkey == '\0') return ERROR_BADKEY;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  OpenKey open;
  Path sub;
  if (LONG rc = LookupPath(r, handle, subkey, open, sub); rc != ERROR_SUCCESS) return rc;
  return ChangeKey(r, handle, 0, [&](Key& base, bool& changed) {
    // A subkey that is not empty splits into at least one name or fails, so there is a last name
    // to cut off. With a single name the parent path is empty and the parent is the base key.
    Path parent_path(sub.begin(), sub.end() - 1);
    Key* parent = Resolve(base, parent_path);
    Key* target = parent != nullptr ? parent->FindSubkey(sub.back()) : nullptr;
    if (target == nullptr) return ERROR_FILE_NOT_FOUND;
    // A key with subkeys is refused here; RegWriteChanges with kDeleteKeyTree removes a key
    // without this check.
    if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    changed = parent->EraseSubkey(sub.back());
    return ERROR_SUCCESS;
  });
}

}  // namespace plat
