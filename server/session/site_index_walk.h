// RSiteIndexWalk: the folder walk of SITE INDEX, made in slices. It goes
// breadth first from a folder and gives the client path of every file whose
// lower-cased name contains the pattern or matches it as a wildcard. Each
// call of Step works for about one slice and then returns, so a large tree
// never holds the server thread: the session calls again on a later turn.
//
// Example:
//   RSiteIndexWalk walk(std::move(reader), start, "*.txt", limits);
//   while (!walk.Step([&](const std::string& path) { reply(path); })) { next turn }
//   if (walk.cut()) ...   // a bound stopped it: the list is not whole
//
// Server thread only. The caller keeps the walk's file calls in its reach
// (platform/file_reach.h) during each Step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "server/filesystem/path_pair.h"

class RFTPDir;

struct RSiteIndexLimits {
  std::size_t maxFolders = 2000;
  std::size_t maxDepth = 32;
  std::size_t maxLines = 0;           // files given, over the whole walk
  std::int64_t maxMilliseconds = 2000;  // working time, over all slices
  std::int64_t sliceMilliseconds = 10;
};

class RSiteIndexWalk {
 public:
  RSiteIndexWalk(std::unique_ptr<RFTPDir> reader, const RPathPair& start, std::string pattern,
                 const RSiteIndexLimits& limits);
  ~RSiteIndexWalk();
  RSiteIndexWalk(const RSiteIndexWalk&) = delete;
  RSiteIndexWalk& operator=(const RSiteIndexWalk&) = delete;

  // Works for one slice; true once the walk has ended (done or cut).
  bool Step(const std::function<void(const std::string& clientPath)>& found);
  // True when a bound ended the walk before the tree was whole.
  bool cut() const { return cut_; }
  // The pattern as given, for the closing reply.
  const std::string& pattern() const { return given_; }

 private:
  struct Folder {
    RPathPair pair;
    std::size_t depth = 0;
  };
  // Opens the next folder of the queue; false when none is left or a bound ends the walk.
  bool OpenNext();
  void Finish(bool cut);

  std::unique_ptr<RFTPDir> reader_;
  std::string given_;
  std::string pattern_;  // lower case, cut
  RSiteIndexLimits limits_;
  std::deque<Folder> queue_;
  Folder current_;
  bool open_ = false;
  bool ended_ = false;
  bool cut_ = false;
  std::size_t folders_ = 0;
  std::size_t lines_ = 0;
  std::int64_t workedMs_ = 0;
};
