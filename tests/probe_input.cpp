/*
 * Turns input on standard input into one callback for each complete line, keeping an unfinished
 * tail until later reads complete it.
 */
#include "tests/probe_input.h"

#include <QCoreApplication>

#include <unistd.h>

std::unique_ptr<QSocketNotifier> ReadCommandLines(std::function<void(const std::string& line)> command) {
  auto input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(input.get(), &QSocketNotifier::activated, [command = std::move(command), pending = std::string()]() mutable {
    char chunk[4096];
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      QCoreApplication::quit();
      return;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
    // One read may hold several lines or part of one: "ab\ncd" hands on "ab" at once, and a
    // following "e\n" hands on "cde".
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      command(line);
    }
  });
  return input;
}
