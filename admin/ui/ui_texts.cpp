#include "admin/ui/ui_texts.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "admin/client/admin_texts.h"

namespace adminui {
namespace {

struct Row {
  int number;
  const char* text;
};

// Sorted by number.
constexpr Row kTexts[] = {
    {1001, "&Server"},
    {1006, "&Users"},
    {1007, "&Groups"},
    {1008, "&User"},
    {1009, "&Group"},
    {2000, "Please specify a name for the FTP server."},
    {2001, "Please specify a unique name for the FTP server."},
    {2002, "Please specify the FTP server IP name or address."},
    {2003, "Please specify a user account name."},
    {2004, "Please specify a port number between 1 and 65535."},
    {2015, "Are you sure you want to delete server \"%s\"?\n Note: removing a server will not delete "
           "any domains, users or groups\n on that server."},
    {2016, "Are you sure you want to delete user account \"%s\"?\n"},
    {2017, "Are you sure you want to delete group \"%s\"?\n"},
    {2018, "Please specify a unique user account name."},
    {2020, "Please specify a unique group account name."},
    {2021, "Please specify a group account name."},
    {2022, "Lost connection to server\n%s port %d."},
    {2023, "Incorrect password for user \"%s\"\non server %s port %d."},
    {2024, "Insufficient privilege to do maintenance\nfor user\"%s\" on server %s port %d."},
    {2025, "Unable to find server\n%s."},
    {2026, "Unable to connect to server\n%s port %d."},
    {2027, "Unable to talk to the network\nNetwork down, or insufficient sockets?"},
    {2028, "Unable to log in at this time,\nserver %s port %d."},
    {2031, "Unable to start server! Server executable missing?"},
    {2032, "Are you sure you want to stop the server?"},
    {2033, "The server needs to be stopped (and restarted) to install/remove it as a system service.\n"
           "This will stop all file transfers and log all users out.\nProceed?"},
    {2034, "Unable to create system service!\nInsufficient NT privileges?"},
    {2035, "Unable to remove system service!\nInsufficient NT privileges?"},
    {2036, "Unable to start and/or log in to local server!\nNetwork down? Server not installed?"},
    {2045, "Local IP addresses"},
    {2047, "WARNING: You are granting \"execute\" access. This is a potentially dangerous action, especially if "
           "the user is also allowed to upload to the same file(s) as can be executed."},
    {4000, "Allow"},
    {4001, "Deny"},
    {4002, "<<Encrypted>>"},
    {4003, "R"},
    {4004, "W"},
    {4005, "A"},
    {4006, "D"},
    {4007, "E"},
    {4008, "L"},
    {4009, "C"},
    {4010, "R"},
    {4011, "I"},
    {4012, "Select home directory"},
    {4013, "Select Group(s)"},
    {4014, "Copy of "},
    {4016, "of"},
    {4017, "Sockets"},
    {4018, "Users"},
    {4019, "Xfers"},
    {4020, "Copy of "},
    {4021, "Velto Administrator"},
    {4023, "[Connecting...]"},
    {4024, "[Connected...]"},
    {4025, "[Sending user name...]"},
    {4026, "[Sending password...]"},
    {4027, "[Switching to maintenance mode...]"},
    {4028, "[Logged in]"},
    {4058, "&Finish"},
    {4059, "Server is running"},
    {4060, "Server is stopped"},
    {4061, "Server is offline"},
    {4062, "Server stop pending"},
    {4066, "Group Administrator"},
    {4067, "Domain Administrator"},
    {4068, "System Administrator"},
    {4071, "Read-only Administrator"},
    {4072, "Velto"},
    {4073, "Delete"},
    {4074, "New"},
    {4075, "Show left panel"},
    {4076, "Show right panel"},
    {4077, "Hide left panel"},
    {4078, "Hide right panel"},
    {4079, "Up"},
    {4080, "Down"},
    {4081, "You have messages|You have messages, click to open message viewer"},
    {4082, "Bandwidth|Current server bandwidth in kBytes per second"},
    {4083, "Sockets|Current total no. of sockets in use by the server"},
    {4084, "Users (Anonymous)|Current server total no. of regular and anonymous users"},
    {4085, "Transfers|Current server total no. of file transfers"},
    {4086, "You have new messages|You have new messages, click to open message viewer"},
    {4088, "Admin is build"},
    {4090, "Local FTP Server"},
    {5028, "Add file/path to access rules"},
    {5029, "Please enter the file or path to add to the list of directory access rules."},
    {5030, "File or path"},
    {5031, "Add new user - step 1"},
    {5032, "Please enter an account name for the new user. This name should be unique and not yet be used by any "
           "other domain account."},
    {5033, "User name"},
    {5034, "Add new user - step 2"},
    {5035, "Please enter a password for the new user, or leave blank if the account should not have a password."},
    {5036, "Password"},
    {5037, "Add new user - step 3"},
    {5038, "Please enter a home directory for the new user. This is the path in which the user is placed "
           "immediately after logging in."},
    {5039, "Home directory"},
    {5040, "Add new user - step 4"},
    {5041, "Should this user be confined to their home directory (and the sub-directories below it)? Answering "
           "\"yes\" will cause the user to see only '\\' as their home directory and will not allow any access "
           "outside it."},
    {5042, "Lock user in home directory?"},
    {5043, "Add new group"},
    {5044, "Please enter an account name for the new group. This name should be unique and not yet be used by any "
           "other domain account."},
    {5045, "Group name"},
    {5118, "Send message"},
    {5119, "Please enter the message to send to user \"%s\" (session ID %d) on domain \"%s\" of server \"%s\"."},
    {5120, "Message"},
    {5121, "Please enter the message to send to all users."},
};

}  // namespace

QString UiText(int number) {
  const auto* end = std::end(kTexts);
  const auto* it = std::lower_bound(std::begin(kTexts), end, number,
                                    [](const Row& row, int n) { return row.number < n; });
  if (it != end && it->number == number) return QString::fromUtf8(it->text);
  // The client library keeps the texts it shares with the windows.
  const std::string_view shared = AdminText(number);
  return QString::fromUtf8(shared.data(), static_cast<qsizetype>(shared.size()));
}

QString UiTextArgs(int number, const QStringList& args) {
  const QString text = UiText(number);
  QString out;
  int next = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd')) {
      out += next < args.size() ? args[next] : QString();
      ++next;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace adminui
