// RCommandInFlight: the command a session runs now and what it still waits
// for (its transfer, the disk, a checksum job, an index walk), the command
// lines read behind it (a bounded queue, then a bounded hold of bytes), and
// the replies that must follow its own.
//
// The next ordinary line runs only once nothing is waited for. ABOR, STAT
// and QUIT (ActsAtOnce) run when they are read: while a transfer runs
// their replies go out at once, since they speak of it; while the disk, a
// checksum or an index walk is waited for, replies made outside that
// command's own steps are kept behind the replies it still has to give.
//
// One per session; server thread only.
//
// Example:
//   const int disk = inFlight.Begin(RCommandInFlight::Wait::kDisk);
//   ...  // later, from the message loop
//   { RCommandInFlight::Filling own(inFlight, disk); SendText(...); }
//   inFlight.End(disk);
//   for (const std::string& line : inFlight.TakeReleased()) Queue(line);
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "server/session/command_table.h"

class RCommandInFlight {
 public:
  enum class Wait : unsigned char { kTransfer, kDisk, kChecksum, kIndex };

  // Lines read behind a waiting command. Past this many the session reads
  // on only to hear ABOR, STAT and QUIT: the ordinary lines it reads are
  // held as bytes, in order, up to kMaxHeldBytes; then reading stops, the
  // socket's buffers fill and the client's sends wait, which is its own
  // back-pressure.
  static constexpr std::size_t kMaxWaitingLines = 128;
  static constexpr std::size_t kMaxHeldBytes = 16 * 1024;
  // Replies kept behind a wait. Reading pauses at kKeptBeforePause; the
  // cap holds what timers and the administrator add meanwhile, beyond it
  // a line is dropped, as the reply queue drops one.
  static constexpr std::size_t kKeptBeforePause = 64;
  static constexpr std::size_t kMaxKeptReplies = 256;

  // ABOR, STAT and QUIT: read and run while a command waits.
  static bool ActsAtOnce(FtpCommand command) {
    return command == FtpCommand::ABOR || command == FtpCommand::STAT || command == FtpCommand::QUIT;
  }

  // Opens a wait of the running command; its ticket ends it.
  int Begin(Wait wait);
  void End(int ticket);
  // The newest open wait of that kind; 0 when none.
  int TicketOf(Wait wait) const;
  bool busy() const { return !waits_.empty(); }

  // --- Lines read behind the command ---------------------------------------
  // Queues line, or holds it once kMaxWaitingLines wait; either way it
  // runs after every line read before it.
  void QueueLine(std::string line);
  bool linesWait() const { return !lines_.empty(); }
  // The oldest waiting line; a held one takes the room it leaves.
  std::string TakeLine();
  void DropLines();
  std::size_t waitingLines() const { return lines_.size() + heldLines_; }
  std::size_t heldBytes() const { return held_.size() - heldFrom_; }
  // No more lines are read until some go: the queue is full and so is the
  // hold behind it, or replies kept behind a wait reached their pause.
  bool full() const {
    return (lines_.size() >= kMaxWaitingLines && heldBytes() >= kMaxHeldBytes) || keptLines_ >= kKeptBeforePause;
  }

  // --- Replies -------------------------------------------------------------
  // While alive, replies are the given wait's own: they go out at once when
  // every reply before them is out, else they wait in its place.
  class Filling {
   public:
    Filling(RCommandInFlight& record, int ticket) : record_(record), outer_(record.filling_) {
      record.filling_ = ticket;
    }
    ~Filling() { record_.filling_ = outer_; }
    Filling(const Filling&) = delete;
    Filling& operator=(const Filling&) = delete;

   private:
    RCommandInFlight& record_;
    int outer_;
  };
  // True when line is kept (or dropped at the cap) behind a reply that
  // waits; false when it goes out now.
  bool Keep(const std::string& line);
  // The kept lines whose turn came, in order.
  std::vector<std::string> TakeReleased();
  // Every kept line, in order: the connection closes and nothing waits
  // for the disk any more. Open waits stay open; their replies go at once.
  std::vector<std::string> TakeAllKept();
  std::size_t keptLines() const { return keptLines_; }

 private:
  struct OpenWait {
    int ticket;
    Wait kind;
  };
  // A place in reply order: an open wait's (ticket != 0) or, once it
  // ended or for replies made outside any wait, a ready one (ticket 0).
  struct Slot {
    int ticket = 0;
    std::vector<std::string> lines;
  };
  Slot* SlotOf(int ticket);

  std::vector<OpenWait> waits_;
  std::deque<std::string> lines_;
  // The held lines, each after its length (four bytes), from heldFrom_ on;
  // the taken front is cut off once it is half the buffer.
  std::string held_;
  std::size_t heldFrom_ = 0;
  std::size_t heldLines_ = 0;
  std::deque<Slot> slots_;
  std::size_t keptLines_ = 0;
  int lastTicket_ = 0;
  int filling_ = 0;
};
