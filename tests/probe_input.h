// The probes' commands: stdin read on the user-interface thread as it
// comes, each whole line handed on without its newline; end of input (or
// a read error) quits the application.
#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <string>

std::unique_ptr<QSocketNotifier> ReadCommandLines(std::function<void(const std::string& line)> command);
